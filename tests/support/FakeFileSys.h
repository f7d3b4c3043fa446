#pragma once

// The program's file system over a real scratch folder, with a record of
// what the engine did to it and faults on demand, so that every branch of
// the job's file handling can be reached.

#include <functional>
#include <string>
#include <vector>

#include "FileSys.h"
#include "orvanel/codec.h"

namespace orvanel::testing {

struct FakeFileSys : FileSys {
    // "create NAME", "delete NAME", "kill NAME", "read NAME", in order.
    std::vector<std::string>* log = nullptr;
    // When set, CreateNewFile fails with this reason and creates nothing.
    std::string createFailure;
    // When set, DeleteFile or Kill fail with this reason and delete nothing.
    std::string deleteFailure, killFailure;
    // Names that PathExists reports as taken, whatever is there.
    std::function<bool(const std::string&)> taken;
    // Called just before a file is opened for reading.
    std::function<void(const std::string&)> beforeRead;

    bool PathExists(const std::string& path) const override {
        return (taken && taken(path)) || FileSys::PathExists(path);
    }
    std::string CreateNewFile(const std::string& path) override {
        Note("create " + path);
        return createFailure.empty() ? FileSys::CreateNewFile(path) : createFailure;
    }
    std::string DeleteFile(const std::string& path, bool force) override {
        Note("delete " + path);
        return deleteFailure.empty() ? FileSys::DeleteFile(path, force) : deleteFailure;
    }
    std::string Kill(const std::string& path) override {
        Note("kill " + path);
        return killFailure.empty() ? FileSys::Kill(path) : killFailure;
    }
    std::unique_ptr<codec::Source> OpenForReading(const std::string& path,
                                                  std::string* error) override {
        Note("read " + path);
        if (beforeRead) beforeRead(path);
        return FileSys::OpenForReading(path, error);
    }

  private:
    void Note(const std::string& what) {
        if (log) log->push_back(what);
    }
};

}  // namespace orvanel::testing
