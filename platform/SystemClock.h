#pragma once

#include "Ports.h"

namespace orvanel {

// The local time of day.
class SystemClock : public Clock {
  public:
    double SecondsSinceMidnight() override;
};

}  // namespace orvanel
