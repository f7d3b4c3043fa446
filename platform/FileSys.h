/*
 * Examines, creates, deletes and opens files directly through the system. It adds no fields, so an
 * answer holds only for the moment of the call; methods returning text give an empty string when
 * there is no complaint.
 */
#pragma once

#include "Ports.h"

namespace orvanel {

// The file-system object of the window program, over POSIX calls.
class FileSys : public FileSystemObject {
  public:
    bool FileExists(const std::string& path) const override;
    bool PathExists(const std::string& path) const override;
    bool SameFile(const std::string& a, const std::string& b) const override;
    std::string CheckName(const std::string& path) const override;
    std::string CreateNewFile(const std::string& path) override;
    // Without force, a regular file lacking every write bit is refused.
    std::string DeleteFile(const std::string& path, bool force) override;
    std::string Kill(const std::string& path) override;
    FileIdentity Identify(const std::string& path) const override;
    std::string WhyNotAFile(const std::string& path) const override;
    std::unique_ptr<codec::Source> OpenForReading(const std::string& path,
                                                  std::string* error) override;
};

}  // namespace orvanel
