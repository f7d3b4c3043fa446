#pragma once

#include <sys/types.h>

#include <string>

namespace orvanel::testing {

// An X server of its own (Xvfb) for the lifetime of the object. DISPLAY
// points at it while it runs.
class VirtualDisplay {
  public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool ok() const { return !name_.empty(); }
    const std::string& error() const { return error_; }

  private:
    pid_t server_ = -1;
    std::string name_;
    std::string error_;
};

}  // namespace orvanel::testing
