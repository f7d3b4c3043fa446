#pragma once

#include "Ports.h"

namespace orvanel {

// Opens folders in the desktop's file manager.
class DesktopFileManager : public FileManager {
  public:
    std::string OpenFolder(const std::string& folder) override;
};

}  // namespace orvanel
