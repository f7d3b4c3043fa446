// The places and sizes of the controls, in pixels at 15 twips a pixel, and
// room for every caption in the window font.
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOption>

#include "WindowFixture.h"
#include "WindowLook.h"

namespace orvanel::testing {
namespace {

// A place in twips as the layout gives it; -1 where it gives no size.
struct Place {
    // The name is the Qt object name the control is looked up by, and it also labels failures in
    // the test output.
    const char* name;
    int left, top, width, height;
};

// Integer division drops any part of a pixel: 9045 twips give 603 pixels, and 5654 give 376, not
// 377.
int Px(int twips) {
    return twips / 15;
}

// Looks each control up by object name and compares its place in pixels. A missing control ends
// this helper at once, so the places after it go unchecked, while a wrong number is only recorded
// and the loop goes on. The calling test continues in both cases.
void ExpectPlaces(QWidget* window, const std::vector<Place>& places) {
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        auto* widget = window->findChild<QWidget*>(place.name);
        ASSERT_NE(widget, nullptr);
        // The geometry is relative to the control's parent, so the places hold only for controls
        // that sit directly on the window.
        const QRect rect = widget->geometry();
        EXPECT_EQ(rect.left(), Px(place.left));
        EXPECT_EQ(rect.top(), Px(place.top));
        // The test is made on the twips, because Px(-1) is 0 and the sign would be lost after
        // conversion.
        if (place.width >= 0) {
            EXPECT_EQ(rect.width(), Px(place.width));
        }
        if (place.height >= 0) {
            EXPECT_EQ(rect.height(), Px(place.height));
        }
    }
}

// Where a button draws its caption.
QRect CaptionRect(QAbstractButton* button) {
    QStyleOptionButton option;
    // Copies the button's rectangle, state and font metrics into the option. The caption is not
    // among them and is set separately.
    option.initFrom(button);
    option.text = button->text();
    // A push button is the default case. For check boxes and radio buttons the style has its own
    // contents rectangle, which leaves out the space taken by the indicator.
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<QCheckBox*>(button)) element = QStyle::SE_CheckBoxContents;
    if (qobject_cast<QRadioButton*>(button)) element = QStyle::SE_RadioButtonContents;
    return button->style()->subElementRect(element, &option, button);
}

// Measures each caption in the control's own font, so a control with a font unlike the window's is
// judged correctly. The search goes through all levels of children, and each misfit is reported
// without stopping the rest.
void ExpectCaptionsFit(QWidget* window) {
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        const QRect room = CaptionRect(button);
        const QFontMetrics metrics(button->font());
        EXPECT_LE(metrics.horizontalAdvance(button->text()), room.width());
        EXPECT_LE(metrics.height(), room.height());
    }
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;  // a picture
        SCOPED_TRACE(label->objectName().toStdString());
        const QFontMetrics metrics(label->font());
        // A wrapped label may hold text longer than its width, so what counts is the height its
        // lines need at the present width.
        if (label->wordWrap()) {
            EXPECT_LE(label->heightForWidth(label->width()), label->height());
        } else {
            EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width());
            EXPECT_LE(metrics.height(), label->height());
        }
    }
}

using GeometryTest = WindowTest;

TEST_F(GeometryTest, TheMainWindowsControlsStandWhereTheLayoutPutsThem) {
    // The size is that of the client area, without the title bar and frame: 603 by 341 pixels.
    EXPECT_EQ(window_->size(), QSize(Px(9045), Px(5115)));
    ExpectPlaces(window_.get(), {
                                    {"Shape1", 120, 120, 3015, 4815},
                                    {"Shape2", 3240, 120, 5655, 2895},
                                    {"Shape3", 3240, 3120, 5655, 1095},
                                    {"Shape4", 3240, 4320, 5655, 615},
                                    {"Label2", 3480, 600, -1, -1},
                                    {"txtInput", 3480, 825, 4935, 315},
                                    {"cmdInput", 8400, 840, 375, 255},
                                    {"Label3", 3480, 1320, -1, -1},
                                    {"txtOutput", 3480, 1560, 4935, 285},
                                    {"cmdOutput", 8400, 1575, 375, 255},
                                    {"chkKillInputFile", 3600, 2040, 4335, 255},
                                    {"chkBrowse2Output", 3600, 2400, 4335, 255},
                                    {"Label1", 3840, 3360, -1, -1},
                                    {"cboCompressionLevel", 3840, 3600, 2535, -1},
                                    {"chkNC", 7080, 3360, 1095, 255},
                                    {"cboNCOptions", 7080, 3600, 1095, -1},
                                    {"cmdExit", 3480, 4440, 1455, 375},
                                    {"cmdAbout", 5040, 4440, 1455, 375},
                                    {"cmdCompress", 7320, 4440, 1455, 375},
                                    {"optISODAX", 360, 240, -1, 375},
                                    {"optISOCSO", 360, 600, -1, 375},
                                    {"optISOJSO", 360, 960, -1, 375},
                                    {"optDAXCSO", 360, 1440, -1, 375},
                                    {"optDAXJSO", 360, 1800, -1, 375},
                                    {"optCSODAX", 360, 2160, -1, 375},
                                    {"optCSOJSO", 360, 2520, -1, 375},
                                    {"optJSOCSO", 360, 2880, -1, 375},
                                    {"optJSODAX", 360, 3240, -1, 375},
                                    {"optDAXISO", 360, 3720, -1, 375},
                                    {"optCSOISO", 360, 4080, -1, 375},
                                    {"optJSOISO", 360, 4440, -1, 375},
                                });
    // The mode buttons have no width in the table above, so theirs only has to lie between 153 and
    // 169 pixels.
    for (QRadioButton* button : window_->findChildren<QRadioButton*>()) {
        EXPECT_GE(button->width(), Px(2295)) << button->objectName().toStdString();
        EXPECT_LE(button->width(), Px(2535)) << button->objectName().toStdString();
    }
}

// Labels have no size in the layout table, so this catches one that grows into its neighbour.
// Label2 starts at pixel 40 and txtInput at 55, which leaves the label 15 pixels of height if it
// reaches over the box.
TEST_F(GeometryTest, TheLabelsOverlapNoOtherControl) {
    for (QLabel* label : window_->findChildren<QLabel*>()) {
        for (QWidget* other : window_->findChildren<QWidget*>()) {
            // The Shape controls surround the others and would always intersect. Widgets nested
            // inside a control are left out too, since their geometry is relative to that control
            // and cannot be compared with a label's.
            if (other == label || other->objectName().startsWith("Shape") ||
                other->parentWidget() != window_.get())
                continue;
            EXPECT_FALSE(label->geometry().intersects(other->geometry()))
                << label->objectName().toStdString() << " covers "
                << other->objectName().toStdString();
        }
    }
}

TEST_F(GeometryTest, TheWindowFontIsInstalledAndEveryCaptionFits) {
    const QFont font = window_->font();
    // QFontInfo tells which font is really used, while QFont would only repeat the family asked
    // for, even if another had been substituted.
    EXPECT_EQ(QFontInfo(font).family(), look::FontFamily()) << "the window font is not installed";
    EXPECT_EQ(font.pixelSize(), 13);  // 9.75 points at 96 pixels an inch
    ExpectCaptionsFit(window_.get());

    // Text boxes show a whole line of text.
    for (const char* name : {"txtInput", "txtOutput"}) {
        auto* box = Find<QLineEdit>(name);
        QStyleOptionFrame option;
        option.initFrom(box);
        const QRect room = box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
        EXPECT_LE(box->fontMetrics().height(), room.height()) << name;
    }

    // Every level shows whole in the closed list.
    auto* level = Find<QComboBox>("cboCompressionLevel");
    QStyleOptionComboBox option;
    option.initFrom(level);
    const QRect field = level->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, level);
    // Two pixels of the field are kept free, so a field 100 pixels wide admits a text of at most
    // 98.
    for (int i = 0; i < level->count(); ++i)
        EXPECT_LE(level->fontMetrics().horizontalAdvance(level->itemText(i)), field.width() - 2)
            << level->itemText(i).toStdString();
}

TEST_F(GeometryTest, TheOpenNCListShowsEveryEntryWhole) {
    // The list is disabled until this box is checked.
    Click("chkNC");
    auto* nc = Find<QComboBox>("cboNCOptions");
    nc->showPopup();
    QAbstractItemView* view = nc->view();
    // The width of the viewport is read only once the list is on screen.
    ASSERT_TRUE(QTest::qWaitFor([view] { return view->isVisible(); }));
    for (int i = 0; i < nc->count(); ++i)
        EXPECT_LE(view->fontMetrics().horizontalAdvance(nc->itemText(i)), view->viewport()->width())
            << nc->itemText(i).toStdString();
    nc->hidePopup();
}

TEST_F(GeometryTest, TheAboutWindowsControlsStandWhereTheLayoutPutsThem) {
    Click("cmdAbout");
    frmAbout* about = frmAbout::LoadedWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->size(), QSize(Px(5730), Px(3615)));
    ExpectPlaces(about, {
                            {"Image1", 240, 240, 480, 480},
                            {"lblTitle", 1050, 240, 3885, 465},
                            {"lblVersion", 1080, 600, 3885, 225},
                            {"Label1", 1080, 960, 3885, 225},
                            {"Label3", 1080, 1320, 3885, 225},
                            {"lblDescription", 1050, 1680, 3885, 1050},
                            {"Label2", 120, 3000, 4005, 465},
                            {"cmdOK", 4245, 3120, 1260, 345},
                        });
    auto* line = about->findChild<QWidget*>("Line1");
    ASSERT_NE(line, nullptr);
    // The line runs from pixel 6 to pixel 376 with both ends included, hence the added one: 376 -
    // 6 + 1 = 371 pixels wide, and 2 high.
    EXPECT_EQ(line->geometry(), QRect(Px(90), Px(2880), Px(5654) - Px(90) + 1, 2));
    // At 96 pixels an inch a point is 96/72 of a pixel, so 9 points make 12 pixels and 8.25 make
    // 11.
    EXPECT_EQ(about->findChild<QLabel*>("lblTitle")->font().pixelSize(), 12);        // 9 points
    EXPECT_EQ(about->findChild<QLabel*>("lblDescription")->font().pixelSize(), 11);  // 8.25
    ExpectCaptionsFit(about);
}

}  // namespace
}  // namespace orvanel::testing
