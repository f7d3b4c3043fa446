/*
 * Reads the local time as seconds since midnight, with milliseconds as the fraction.
 */
#include "SystemClock.h"

#include <QTime>

namespace orvanel {

double SystemClock::SecondsSinceMidnight() {
    return QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
}

}  // namespace orvanel
