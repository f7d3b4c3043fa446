// Writes a seed corpus for the fuzz targets: small valid images of every
// format (levels 1 and 9, with and without NC areas) and a small ISO 9660
// image with media files.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_source.h"
#include "isogen.h"

namespace {

using Bytes = std::vector<uint8_t>;

void save(const std::string& path, const Bytes& b) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
}

Bytes small_iso() {
    orvanel::isogen::Options o;
    o.size = 192 << 10;
    o.media_files = 1;
    Bytes b;
    orvanel::isogen::Image(o).write([&](const uint8_t* p, size_t n) {
        b.insert(b.end(), p, p + n);
        return true;
    });
    return b;
}

uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

void put_le32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Lays the blocks of a CSO of index shift 0 out again with shift 1, the way
// a writer does that pads each block's start but not the end of the last
// block: its last entry then points one byte past an odd-sized file.
Bytes cso_with_shift_1_unpadded(const Bytes& cso) {
    const size_t blocks = (le32(cso, 8) + 2047) / 2048, index_end = 24 + 4 * (blocks + 1);
    Bytes out(cso.begin(), cso.begin() + long(index_end));
    out[21] = 1;
    for (size_t i = 0; i < blocks; ++i) {
        if (out.size() % 2) out.push_back(0);
        const uint32_t entry = le32(cso, 24 + 4 * i), end = le32(cso, 28 + 4 * i) & 0x7fffffff;
        const uint32_t start = entry & 0x7fffffff;
        put_le32(out, 24 + 4 * i, uint32_t(out.size() / 2) | (entry & 0x80000000u));
        out.insert(out.end(), cso.begin() + start, cso.begin() + end);
    }
    put_le32(out, 24 + 4 * blocks, uint32_t((out.size() + 1) / 2));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds CORPUS-FOLDER\n");
        return 2;
    }
    const std::string root = argv[1];
    const Bytes iso = small_iso();
    const Bytes samples[] = {Bytes(iso.begin(), iso.begin() + 20000), Bytes(5000, 0),
                             Bytes(iso.end() - 9000, iso.end())};
    const char* names[] = {"cso", "dax", "jso"};
    const orvanel::codec::Format formats[] = {
        orvanel::codec::Format::cso, orvanel::codec::Format::dax, orvanel::codec::Format::jso};
    mkdir(root.c_str(), 0755);
    for (int f = 0; f < 3; ++f) {
        std::string dir = root + "/fuzz_" + names[f];
        mkdir(dir.c_str(), 0755);
        int n = 0;
        for (const Bytes& s : samples) {
            for (int level : {1, 9}) {
                orvanel::fuzz::InputSource src(s.data(), s.size());
                orvanel::fuzz::VectorSink sink;
                orvanel::codec::Options o;
                o.level = level;
                o.threads = 1;
                o.keep_media_plain = level == 9;
                orvanel::codec::compress(formats[f], src, sink, o);
                save(dir + "/seed" + std::to_string(n++), sink.bytes);
                if (formats[f] == orvanel::codec::Format::cso) {
                    save(dir + "/seed" + std::to_string(n++),
                         cso_with_shift_1_unpadded(sink.bytes));
                }
            }
        }
    }
    std::string dir = root + "/fuzz_iso9660";
    mkdir(dir.c_str(), 0755);
    save(dir + "/seed0", Bytes(iso.begin(), iso.begin() + std::min<size_t>(iso.size(), 120 << 10)));
    return 0;
}
