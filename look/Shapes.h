#pragma once

// The drawn shapes of the windows: frames and rules that take no input.

#include <QWidget>

namespace orvanel::look {

// A rounded white frame around a group of controls; it takes no input and
// lies below the controls it frames.
class RoundedFrame : public QWidget {
  public:
    RoundedFrame(QWidget* parent, const char* name, QRect place);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A separator: a white rule two pixels high with a grey one-pixel rule over
// its top, starting one pixel further left.
class SeparatorLine : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvanel::look
