// The smallest Qt window program: the baseline of the start-up benchmark.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Hello baseline"));
    window.resize(603, 341);
    window.show();
    return application.exec();
}
