/*
 * Creates the QApplication, then returns what RunOrvanel gives as the exit status.
 */
#include <QApplication>

#include "Application.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    return orvanel::RunOrvanel(application);
}
