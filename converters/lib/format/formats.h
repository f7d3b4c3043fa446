// The three formats' readers and writers, behind compress() and decompress().
#pragma once

#include "orvanel/codec.h"

namespace orvanel::codec {

Error cso_compress(Source& iso, Sink& out, const Options& options);
Error cso_decompress(Source& image, Sink& iso, const Options& options);
Error dax_compress(Source& iso, Sink& out, const Options& options);
Error dax_decompress(Source& image, Sink& iso, const Options& options);
Error jso_compress(Source& iso, Sink& out, const Options& options);
Error jso_decompress(Source& image, Sink& iso, const Options& options);
Error cso_plain_size(Source& image, uint64_t& plain_size);
Error dax_plain_size(Source& image, uint64_t& plain_size);
Error jso_plain_size(Source& image, uint64_t& plain_size);

// Progress of one pass of `passes`, reported as part of the whole run.
std::function<void(uint64_t)> progress_of(const Options& options, uint64_t total, int pass = 0,
                                          int passes = 1);

}  // namespace orvanel::codec
