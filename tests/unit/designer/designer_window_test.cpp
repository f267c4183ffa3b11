// The designer window with its real widgets on the offscreen platform:
// opening and saving profiles, the controls' rules, the wall matrix through
// the grid's mouse and keys, the source menu, closing and failing saves.

#include "common/Colors.h"
#include "designer/MatrixPanel.h"
#include "designer/SourcesGrid.h"
#include "designer/TitleSample.h"

#include "support/QtEventPump.h"
#include "support/TempFolder.h"
#include "support/WholeFile.h"
#include "support/WidgetApp.h"
#include "unit/designer/DesignerDriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QFontInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

using namespace tv;
using namespace tv::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The font choices come from the build's Fonts folder beside the binaries; the tests that need
// particular faces first check that the build put them there.
const std::string kFonts = std::string(TILVARON_BIN_DIR) + "/Fonts/";

// Each test gets a new designer over its own FakeEngine in a new temporary work folder; every box
// is answered yes and its text recorded by boxes, and error-log lines go to logged.
class DesignerWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        widgetApp();
        auto fake = std::make_unique<FakeEngine>();
        // The designer owns the fake engine; this pointer stays usable only until TearDown
        // destroys the designer.
        engine = fake.get();
        designer = std::make_unique<TfDesigner>(std::move(fake), DesignerFolders{work.folder(), kFonts});
        designer->setErrorLog([this](const std::string& text) { logged.push_back(text); });
    }
    // Members are destroyed in reverse order, boxes and logged first, so the designer is destroyed
    // here while the box responder and the log vector it writes to still exist.
    void TearDown() override { designer.reset(); }

    QString text(const char* name) { return control<QLineEdit>(*designer, name)->text(); }
    void setText(const char* name, const QString& t) { control<QLineEdit>(*designer, name)->setText(t); }
    QComboBox* combo(const char* name) { return control<QComboBox>(*designer, name); }
    MatrixGrid& grid() { return designer->matrixPanel().grid(); }
    bool save() { return designer->SaveProfile(); }
    TMemIniFile saved(const std::string& name) { return savedProfile(work.folder(), name); }

    TempFolder work{"tv_designer"};
    FakeEngine* engine = nullptr;
    std::unique_ptr<TfDesigner> designer;
    std::vector<std::string> logged;
    BoxRecorder boxes;
};

} // namespace

// A name with no file opens a new profile; saving it at once writes bytes equal to the reference
// new_profile.ini and asks the engine to refresh its settings once.
TEST_F(DesignerWindow, NewProfileSavedAtOnceIsTheNewProfileFile)
{
    ASSERT_TRUE(designer->DoActive("fresh", false));
    EXPECT_TRUE(designer->isVisible());
    EXPECT_EQ(designer->windowTitle(), "Designer - fresh");
    menuEntry(*designer, "Save")->trigger();
    EXPECT_EQ(readBytes(work.file("Profiles/fresh.ini")),
              readBytes(std::string(TILVARON_SOURCE_DIR) + "/tests/unit/common/data/new_profile.ini"));
    EXPECT_EQ(engine->refreshes, 1);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_TRUE(logged.empty());
    // The profile's defaults as the controls show them.
    EXPECT_EQ(combo("cbProtocol")->currentText(), "UDP://");
    EXPECT_EQ(combo("cbsize")->currentText(), "2");
    EXPECT_EQ(control<TitleSample>(*designer, "lSampleTxt")->font().pointSize(), 12);
}

TEST_F(DesignerWindow, OutputUrlForms)
{
    struct Case {
        const char* stored;
        const char* protocol; // "" for none
        const char* address;
        const char* saved;
    };
    const Case cases[] = {
        {"udp://10.0.0.1:5000?pkt_size=1316", "UDP://", "10.0.0.1:5000?pkt_size=1316",
         "UDP://10.0.0.1:5000?pkt_size=1316"},
        {"Http://0.0.0.0:8090", "HTTP://", "0.0.0.0:8090", "HTTP://0.0.0.0:8090"},
        {"rtmp://host/app/key", "RTMP://", "host/app/key", "RTMP://host/app/key"},
        {"dest:1234", "", "dest:1234", "dest:1234"},
        // A scheme the list lacks stays whole rather than losing its prefix.
        {"srt://host:9000", "", "srt://host:9000", "srt://host:9000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        writeProfile(work.folder(), "url", {{"Output", "URL", c.stored}});
        ASSERT_TRUE(designer->DoActive("url", false));
        const QComboBox* protocol = combo("cbProtocol");
        // An index of -1 means no protocol entry is chosen, compared as an empty text.
        EXPECT_EQ(protocol->currentIndex() >= 0 ? protocol->currentText() : QString(), QString(c.protocol));
        EXPECT_EQ(text("eOutIP"), QString(c.address));
        ASSERT_TRUE(save());
        EXPECT_EQ(saved("url").ReadString("Output", "URL", "?"), c.saved);
    }
    // Further outputs are edited as text, not in the window: a save keeps them.
    writeProfile(work.folder(), "more",
                 {{"Output", "URL", "UDP://10.0.0.1:5000"}, {"Output2", "URL", "srt://:9000?mode=listener"},
                  {"Output2", "Format", "-c:v libx264 -f mpegts"}, {"Output2", "Recording", "0"}});
    ASSERT_TRUE(designer->DoActive("more", false));
    ASSERT_TRUE(save());
    // Output2 has no controls, yet its keys come through the save unchanged.
    EXPECT_EQ(saved("more").ReadString("Output2", "URL", "?"), "srt://:9000?mode=listener");
    EXPECT_EQ(saved("more").ReadString("Output2", "Format", "?"), "-c:v libx264 -f mpegts");
    EXPECT_EQ(saved("more").ReadString("Output2", "Recording", "?"), "0");
}

TEST_F(DesignerWindow, TitleFontAndSizeOutsideTheListsAreKept)
{
    struct Case {
        const char* font;
        const char* size;
        int fontEntry; // -1: none selected
        int sizeEntry;
        const char* savedFont;
        int savedSize;
    };
    // The font name is saved as stored whether or not an entry matches, DejaVuSans choosing the
    // dejavusans entry regardless of case; TitleSize is an entry of the size list, so 3 selects
    // entry 3 and is saved as 3, while -1 and 12 select no entry and are saved as -1.
    const Case cases[] = {
        {"NoSuchFont", "-1", -1, -1, "NoSuchFont", -1},
        {"tahoma", "12", -1, -1, "tahoma", -1},
        {"DejaVuSans", "3", -2, 3, "DejaVuSans", 3}, // -2: the dejavusans entry
    };
    QComboBox* fonts = combo("cbFonts");
    ASSERT_GE(fonts->findText("dejavusans"), 0) << "the build copies dejavusans.ttf into " << kFonts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        writeProfile(work.folder(), "title", {{"Players", "TitleFont", c.font}, {"Players", "TitleSize", c.size}});
        ASSERT_TRUE(designer->DoActive("title", false));
        EXPECT_EQ(fonts->currentIndex(), c.fontEntry == -2 ? fonts->findText("dejavusans") : c.fontEntry);
        EXPECT_EQ(combo("cbsize")->currentIndex(), c.sizeEntry);
        ASSERT_TRUE(save());
        EXPECT_EQ(saved("title").ReadString("Players", "TitleFont", "?"), c.savedFont);
        EXPECT_EQ(saved("title").ReadInteger("Players", "TitleSize", 99), c.savedSize);
    }
    // Choosing a font and a size: the sample follows, the save takes its font.
    fonts->setCurrentIndex(fonts->findText("dejavuserif"));
    // setCurrentIndex does not emit activated, so the test emits it as an operator's choice would;
    // the size list needs no such signal, its index change alone resizes the sample, here to 24
    // points.
    emit fonts->activated(fonts->currentIndex());
    combo("cbsize")->setCurrentIndex(4);
    auto* sample = control<TitleSample>(*designer, "lSampleTxt");
    EXPECT_EQ(sample->fontName(), "dejavuserif");
    EXPECT_EQ(sample->font().pointSize(), 24);
    // The family comes from the face in the chosen font file, not from the entry's name.
    EXPECT_EQ(sample->font().family(), "DejaVu Serif");
    ASSERT_TRUE(save());
    EXPECT_EQ(saved("title").ReadString("Players", "TitleFont", "?"), "dejavuserif");
}

TEST_F(DesignerWindow, FontListComesFromTheProgramFontsFolder)
{
    const QComboBox* fonts = combo("cbFonts");
    // The first entry is dejavusans, and it is chosen when the designer starts.
    EXPECT_EQ(fonts->itemText(0), "dejavusans");
    EXPECT_EQ(fonts->currentIndex(), 0);

    // Without the folder the list stays empty (the error goes to the log).
    TfDesigner bare(std::make_unique<FakeEngine>(), DesignerFolders{work.folder(), work.folder() + "NoFonts/"});
    // A missing fonts folder leaves the list empty without stopping the designer from being built.
    EXPECT_EQ(control<QComboBox>(bare, "cbFonts")->count(), 0);
}

TEST_F(DesignerWindow, SourcesGridRefillsFromTheSavedImage)
{
    writeProfile(work.folder(), "src",
                 {{"Sources", "Count", "3"},
                  {"Source1", "Title", "One"}, {"Source1", "URL", "u1"},
                  {"Source2", "Title", "Two"}, {"Source2", "URL", "u2"},
                  {"Source3", "Title", "Three"}, {"Source3", "URL", "u3"}});
    ASSERT_TRUE(designer->DoActive("src", false));
    auto* grid = control<SourcesGrid>(*designer, "sgSources");
    // The grid has one row per source plus a spare row, numbered from 1 in the # column.
    ASSERT_EQ(grid->rowCount(), 4); // three sources and the spare row
    EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "#");
    EXPECT_EQ(grid->text(2, SourcesGrid::kNumberColumn), "3");
    EXPECT_EQ(grid->columnWidth(SourcesGrid::kTitleColumn), 100);

    grid->setText(1, SourcesGrid::kTitleColumn, "Typed");
    control<QSpinBox>(*designer, "seSourceCount")->setValue(4);
    // Changing the count rebuilds the grid from the profile image, so the unsaved Typed in row 1
    // is lost and Two shows again; row 3 is new and empty.
    EXPECT_EQ(grid->rowCount(), 5);
    EXPECT_EQ(grid->text(1, SourcesGrid::kTitleColumn), "Two");
    EXPECT_EQ(grid->text(3, SourcesGrid::kTitleColumn), "");

    grid->setText(3, SourcesGrid::kTitleColumn, "Four");
    grid->setText(3, SourcesGrid::kUrlColumn, "u4");
    ASSERT_TRUE(save());
    const TMemIniFile ini = saved("src");
    EXPECT_EQ(ini.ReadInteger("Sources", "Count", 0), 4);
    EXPECT_EQ(ini.ReadString("Source2", "Title", "?"), "Two");
    EXPECT_EQ(ini.ReadString("Source4", "Title", "?"), "Four");
    EXPECT_EQ(ini.ReadString("Source4", "URL", "?"), "u4");
    // The count 4 is saved with the fourth source typed into the new row, and no section beyond it
    // is written.
    EXPECT_FALSE(ini.SectionExists("Source5"));
}

TEST_F(DesignerWindow, TransparentAndBackgroundColour)
{
    ASSERT_TRUE(designer->DoActive("colours", false));
    auto* transparent = control<QCheckBox>(*designer, "cbTransparent");
    auto* back = combo("bkColor");
    auto* sample = control<TitleSample>(*designer, "lSampleTxt");
    // A new profile starts transparent: the background list is disabled and the sample paints no
    // background.
    ASSERT_TRUE(transparent->isChecked());
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(sample->autoFillBackground());

    transparent->click();
    EXPECT_TRUE(back->isEnabled());
    EXPECT_TRUE(sample->autoFillBackground());
    back->setCurrentIndex(back->findText("Navy"));
    emit back->activated(back->currentIndex());
    // Navy reaches the sample's palette as red 0, green 0, blue 0x80.
    EXPECT_EQ(sample->palette().color(QPalette::Window), QColor(0, 0, 0x80));

    transparent->click();
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(sample->autoFillBackground());

    auto* fore = combo("fgColor");
    fore->setCurrentIndex(fore->findText("Lime"));
    emit fore->activated(fore->currentIndex());
    combo("cbTitlePos")->setCurrentIndex(6);
    EXPECT_EQ(sample->alignment(), Qt::AlignCenter);
    ASSERT_TRUE(save());
    const TMemIniFile ini = saved("colours");
    EXPECT_EQ(ini.ReadString("Players", "BackColor", "?"), "clNavy");
    EXPECT_EQ(ini.ReadString("Players", "TitleColor", "?"), "clLime");
    // Turning Transparent back on keeps the chosen background, so BackColor is saved as clNavy
    // beside TitleTransparent 1; colours are saved under their cl names, and position entry 6
    // centres the sample.
    EXPECT_EQ(ini.ReadString("Players", "TitleTransparent", "?"), "1");
    EXPECT_EQ(ini.ReadString("Players", "TitlePos", "?"), "6");
}

TEST_F(DesignerWindow, AColourKeyThatIsNotAColourNameIsAnErrorAndTheWindowStaysAsItWas)
{
    struct Case {
        const char* section;
        const char* key;
        const char* stored;
    };
    const Case cases[] = {
        {"Output", "BorderColor", "$00FF0000"},   // a number: the designer reads names only
        {"Players", "TitleColor", "blue-ish"},
        {"Players", "BackColor", "clNoSuchColour"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        boxes.texts.clear();
        writeProfile(work.folder(), "bad", {{c.section, c.key, c.stored}});
        // For each bad colour DoActive fails, the window stays hidden with no profile image, and
        // exactly one box names the profile, the section and key, and the stored text.
        EXPECT_FALSE(designer->DoActive("bad", false));
        EXPECT_FALSE(designer->isVisible());
        EXPECT_EQ(designer->profileImage(), nullptr);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find("bad"), std::string::npos) << boxes.texts[0];
        EXPECT_NE(boxes.texts[0].find(std::string(c.section) + " " + c.key), std::string::npos) << boxes.texts[0];
        EXPECT_NE(boxes.texts[0].find(c.stored), std::string::npos) << boxes.texts[0];
    }

    // Over an open profile the window keeps showing it, and saves it.
    writeProfile(work.folder(), "good", {{"Output", "Width", "640"}, {"Output", "BorderColor", "clTeal"}});
    ASSERT_TRUE(designer->DoActive("good", false));
    boxes.texts.clear();
    writeProfile(work.folder(), "bad", {{"Output", "Width", "1920"}, {"Players", "TitleColor", "blue-ish"}});
    // A failed open over an open profile leaves that profile shown with its title and values;
    // saving it still works, and the bad file is not rewritten.
    EXPECT_FALSE(designer->DoActive("bad", false));
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_TRUE(designer->isVisible());
    EXPECT_EQ(designer->windowTitle(), "Designer - good");
    EXPECT_EQ(text("eOutWidth"), "640");
    ASSERT_TRUE(save());
    EXPECT_EQ(saved("good").ReadString("Output", "BorderColor", "?"), "clTeal");
    EXPECT_EQ(saved("bad").ReadString("Output", "Width", "?"), "1920") << "the bad profile is left alone";
}

namespace {

// A colour list of the designer and what a choice in it paints, read from
// the widgets as they are drawn.
struct ColourList {
    // control names the widget, section and key where the choice is saved, and shown reads the
    // colour the designer currently displays for it.
    const char* control;
    const char* section;
    const char* key;
    std::function<QColor(TfDesigner&)> shown;
};

// Grabbing renders the widget, so the colour read is what is painted, not only a property.
QColor drawnPixel(QWidget& w, QPoint at) { return w.grab().toImage().pixelColor(at); }

// Chooses `entry` of a drop-down list with the mouse: a click opens the
// list, a click on the entry chooses it.
void chooseWithMouse(QComboBox& box, const QString& entry)
{
    // On the arrow: the text part of an editable list takes a click itself.
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(box.width() - 6, box.height() / 2));
    QAbstractItemView* view = box.view();
    // The popup shows only once events have run, so the test pumps until the view is visible,
    // giving up after ten seconds.
    ASSERT_TRUE(pumpUntil([&] { return view->isVisible(); }, 10s)) << "the list did not open";
    const QModelIndex index = box.model()->index(box.findText(entry), 0);
    // Scrolling first puts the entry's visualRect inside the viewport, so the click lands on it.
    view->scrollTo(index);
    // A release soon after the opening click counts as part of that click.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    // The popup closing is the sign that the choice was taken.
    ASSERT_TRUE(pumpUntil([&] { return !view->isVisible(); }, 10s)) << "the list did not close";
}

void chooseWithMouse(QListWidget& list, const QString& entry)
{
    // value(0) gives nullptr when nothing matches, which the next line reports.
    QListWidgetItem* item = list.findItems(entry, Qt::MatchExactly).value(0);
    ASSERT_NE(item, nullptr) << entry.toStdString();
    list.scrollToItem(item);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(item).center());
}

} // namespace

TEST_F(DesignerWindow, EveryColourListShowsWhatTheMouseAndTheKeysChoose)
{
    // The border colour is read from the preview's top-left pixel, the background from a pixel
    // near the sample's top right, and the title colour from the palette.
    const ColourList lists[] = {
        {"ColorListBox", "Output", "BorderColor",
         [](TfDesigner& d) { return drawnPixel(d.matrixPanel().preview(), QPoint(0, 0)); }},
        {"fgColor", "Players", "TitleColor",
         [](TfDesigner& d) {
             return control<TitleSample>(d, "lSampleTxt")->palette().color(QPalette::WindowText);
         }},
        {"bkColor", "Players", "BackColor",
         [](TfDesigner& d) {
             auto* sample = control<TitleSample>(d, "lSampleTxt");
             return drawnPixel(*sample, QPoint(sample->width() - 4, 3));
         }},
    };
    ASSERT_TRUE(designer->DoActive("lists", false));
    // The background list is open only without "Transparent".
    auto* transparent = control<QCheckBox>(*designer, "cbTransparent");
    control<QDockWidget>(*designer, "dpPlayers")->raise();
    QApplication::processEvents();
    // The click goes near the check box's left edge; Transparent must be off, or the background
    // list would stay disabled and take no choice.
    QTest::mouseClick(transparent, Qt::LeftButton, {}, QPoint(6, transparent->height() / 2));
    ASSERT_FALSE(transparent->isChecked());

    for (const ColourList& l : lists) {
        SCOPED_TRACE(l.control);
        QWidget* w = control<QWidget>(*designer, l.control);
        ASSERT_NE(w, nullptr);
        // Its panel in front, as the operator has it.
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            if (auto* dock = qobject_cast<QDockWidget*>(p))
                dock->raise();
        QApplication::processEvents();

        // ColorListBox is the one QListWidget; the other two are drop-down lists, chosen through
        // their arrow.
        auto* list = qobject_cast<QListWidget*>(w);
        if (list)
            chooseWithMouse(*list, "Teal");
        else
            chooseWithMouse(*qobject_cast<QComboBox*>(w), "Teal");
        // Teal is 008080 and Gray, the entry after it, is 808080.
        EXPECT_EQ(l.shown(*designer).name().toStdString(), "#008080") << "chosen with the mouse";

        // The keys: the next entry, Gray.
        QTest::keyClick(list ? list->viewport() : w, Qt::Key_Down);
        EXPECT_EQ(l.shown(*designer).name().toStdString(), "#808080") << "chosen with the keys";

        if (list) {
            // A Ctrl click on the chosen entry keeps it: what shows is what is saved.
            QListWidgetItem* chosen = list->findItems("Gray", Qt::MatchExactly).value(0);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              list->visualItemRect(chosen).center());
            EXPECT_EQ(l.shown(*designer).name().toStdString(), "#808080") << "after a Ctrl click";
        }
    }
    // All three lists end on Gray, and each saves clGray.
    ASSERT_TRUE(save());
    for (const ColourList& l : lists)
        EXPECT_EQ(saved("lists").ReadString(l.section, l.key, "?"), "clGray") << l.key;
}

TEST_F(DesignerWindow, SourcesGridFitsThePanelAndAnEditedUrlDoesNotMoveIt)
{
    writeProfile(work.folder(), "grid",
                 {{"Sources", "Count", "2"}, {"Source1", "Title", "One"}, {"Source1", "URL", "u1"},
                  {"Source2", "Title", "Two"}, {"Source2", "URL", "u2"}});
    ASSERT_TRUE(designer->DoActive("grid", false));
    control<QDockWidget>(*designer, "dpSource")->raise();
    auto* grid = control<SourcesGrid>(*designer, "sgSources");
    // The grid's sizes are known only once the raised panel is laid out and shown, so the test
    // waits for a visible viewport with a width.
    ASSERT_TRUE(pumpUntil([&] { return grid->isVisible() && grid->viewport()->width() > 0; }, 10s));

    // The columns fill the panel, the URL taking what is left.
    EXPECT_EQ(grid->columnWidth(SourcesGrid::kTitleColumn), 100);
    // The header's total length equals the viewport width and there is no horizontal scroll range:
    // the columns fill the panel exactly, the title column keeping 100.
    EXPECT_EQ(grid->horizontalHeader()->length(), grid->viewport()->width());
    EXPECT_EQ(grid->horizontalScrollBar()->maximum(), 0);

    // A URL far longer than its column, typed over the first one.
    const QPoint url = grid->visualRect(grid->model()->index(0, SourcesGrid::kUrlColumn)).center();
    // Both points are taken before the edit, so the later click checks that the grid did not shift
    // under the long URL.
    const QPoint title = grid->visualRect(grid->model()->index(1, SourcesGrid::kTitleColumn)).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, url);
    // The first click makes the cell current and the double click opens its line editor.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, url);
    auto* editor = grid->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr) << "no editor opened";
    editor->selectAll();
    const QString longUrl = "udp://239.255.10.20:5000?pkt_size=1316&fifo_size=1000000&overrun_nonfatal=1&buffer=65536";
    QTest::keyClicks(editor, longUrl);
    QTest::keyClick(editor, Qt::Key_Return);   // the grid takes the text on its next turn
    EXPECT_TRUE(pumpUntil([&] { return grid->text(0, SourcesGrid::kUrlColumn) == longUrl; }, 10s));
    QApplication::processEvents();
    // After the long text is taken, the grid has not scrolled sideways and its columns still match
    // the viewport width.
    EXPECT_EQ(grid->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(grid->horizontalHeader()->length(), grid->viewport()->width());

    // The next click where the second title was lands on that title.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, title);
    // The click hit row 1's title, as it would if nothing had moved.
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(grid->currentColumn(), SourcesGrid::kTitleColumn);

    ASSERT_TRUE(save());
    // The whole long URL is saved, not a shortened one.
    EXPECT_EQ(saved("grid").ReadString("Source1", "URL", "?"), longUrl.toStdString());
}

TEST_F(DesignerWindow, TheTitleSampleShowsTheFaceOfTheChosenFontFile)
{
    struct Case {
        const char* font;       // the entry chosen in the font list
        const char* family;
        bool bold;
        bool fixedPitch;
    };
    const Case cases[] = {
        {"dejavusans", "DejaVu Sans", false, false},
        {"dejavusans-bold", "DejaVu Sans", true, false},
        {"dejavuserif", "DejaVu Serif", false, false},
        {"dejavusansmono", "DejaVu Sans Mono", false, true},
    };
    ASSERT_TRUE(designer->DoActive("faces", false));
    control<QDockWidget>(*designer, "dpPlayers")->raise();
    QApplication::processEvents();
    QComboBox* fonts = combo("cbFonts");
    auto* sample = control<TitleSample>(*designer, "lSampleTxt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        ASSERT_GE(fonts->findText(c.font), 0) << "the build copies " << c.font << ".ttf into " << kFonts;
        // The list's arrow opens it; the click on the entry chooses.
        chooseWithMouse(*fonts, c.font);
        EXPECT_EQ(sample->fontName(), c.font);
        // QFontInfo reports the face actually used, so dejavusans-bold shares its family with
        // dejavusans and differs only in weight, and the mono file reports fixed pitch.
        const QFontInfo shown(sample->font());
        EXPECT_EQ(shown.family(), c.family);
        EXPECT_EQ(shown.bold(), c.bold);
        EXPECT_EQ(shown.fixedPitch(), c.fixedPitch);
    }
    ASSERT_TRUE(save());
    // The last font chosen is the one saved.
    EXPECT_EQ(saved("faces").ReadString("Players", "TitleFont", "?"), "dejavusansmono");
}

TEST_F(DesignerWindow, FormatLineBreaksBecomeBlanks)
{
    ASSERT_TRUE(designer->DoActive("format", false));
    control<QPlainTextEdit>(*designer, "mOutFormat")->setPlainText("-vcodec mpeg2video\n-f mpegts");
    ASSERT_TRUE(save());
    const TMemIniFile ini = saved("format");
    // Each line break becomes one blank, joining the two lines into one value.
    EXPECT_EQ(ini.ReadString("Output", "Format", "?"), "-vcodec mpeg2video -f mpegts");
    // After the save the Output section holds exactly 8 keys.
    EXPECT_EQ(ini.ReadSection("Output").size(), 8u);
}

TEST_F(DesignerWindow, MatrixFollowsTheOutputBoxes)
{
    ASSERT_TRUE(designer->DoActive("wall", false));
    QWidget& preview = designer->matrixPanel().preview();
    // The 270 by 222 preview and 24 by 19 cells are the values the matrix tests get from 720, 576,
    // a 10-cell side and a grid line of 2.
    EXPECT_EQ(preview.width(), 270);
    EXPECT_EQ(preview.height(), 222);
    EXPECT_EQ(grid().cellWidth(), 24);
    EXPECT_EQ(grid().cellHeight(), 19);
    EXPECT_EQ(designer->matrix().columns(), 10);

    setText("eOutColumns", "4");
    setText("eoutRows", "x");
    setText("eOutBorder", "0");
    setText("eOutWidth", "1920");
    EXPECT_EQ(designer->matrix().columns(), 4);
    // Each box takes effect as it is typed: 4 columns, unreadable rows fall back to 10, width 1920
    // widens the preview to 670, and with border 0 each cell is 670 / 4 - 1 = 166 wide.
    EXPECT_EQ(designer->matrix().rows(), 10);
    EXPECT_EQ(preview.width(), 670);
    EXPECT_EQ(grid().cellWidth(), 670 / 4 - 0 - 1);
}

TEST_F(DesignerWindow, MatrixAssignmentThroughTheGrid)
{
    writeProfile(work.folder(), "keys", {{"Players", "Count", "4"},
                                         {"Player11", "Left", "0"}, {"Player11", "Top", "0"},
                                         {"Player11", "Right", "0"}, {"Player11", "Bottom", "0"},
                                         {"Player1", "Left", "5"}, {"Player1", "Top", "5"},
                                         {"Player1", "Right", "5"}, {"Player1", "Bottom", "5"}});
    ASSERT_TRUE(designer->DoActive("keys", false));
    WallMatrix& m = designer->matrix();
    // Player1's section puts a 1 at (5,5).
    EXPECT_EQ(m.cell(5, 5), "1");

    dragCells(grid(), 2, 1, 3, 1);
    typeAndEnter(grid(), "3");
    EXPECT_EQ(m.cell(2, 1), "3");
    EXPECT_EQ(m.cell(3, 1), "3");
    clickCell(grid(), 0, 0);
    // Once the click moves the selection to (0,0), cells 2-3 of row 1 show as a player's cells
    // rather than selected ones.
    EXPECT_EQ(m.fill(2, 1), CellFill::Player);

    // Typed with a leading zero, on the keypad.
    clickCell(grid(), 6, 6);
    key(grid(), Qt::Key_0, "0", Qt::KeypadModifier);
    key(grid(), Qt::Key_2, "2", Qt::KeypadModifier);
    key(grid(), Qt::Key_Enter, "\r", Qt::KeypadModifier);
    // Keypad digits and Enter act like the main keys, and the leading zero is dropped.
    EXPECT_EQ(m.cell(6, 6), "2");

    typeAndEnter(grid(), "12");
    typeAndEnter(grid(), "0");
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"There is only 4  player!", "Please enter player number!"}));
    // The above-count number and the zero each raise one box and leave the cell's 2 in place.
    EXPECT_EQ(m.cell(6, 6), "2");

    // Digits, a click, Enter: the click forgot the digits, Enter empties.
    key(grid(), Qt::Key_4, "4");
    clickCell(grid(), 5, 5);
    key(grid(), Qt::Key_Return, "\r");
    // Player1's only cell is emptied, so the save below erases its section.
    EXPECT_EQ(m.cell(5, 5), "");

    // Shift+arrows widen the selection.
    clickCell(grid(), 7, 7);
    key(grid(), Qt::Key_Right, QString(), Qt::ShiftModifier);
    key(grid(), Qt::Key_Down, QString(), Qt::ShiftModifier);
    typeAndEnter(grid(), "4");
    // Each Shift+arrow moves the far corner one step from (7,7), giving the square up to (8,8),
    // which takes the 4.
    EXPECT_EQ(m.selection(), (CellRect{7, 7, 8, 8}));
    EXPECT_EQ(m.cell(8, 8), "4");

    ASSERT_TRUE(save());
    const TMemIniFile ini = saved("keys");
    EXPECT_EQ(ini.ReadInteger("Player3", "Left", -1), 2);
    EXPECT_EQ(ini.ReadInteger("Player3", "Right", -1), 3);
    EXPECT_EQ(ini.ReadInteger("Player2", "Top", -1), 6);
    EXPECT_EQ(ini.ReadInteger("Player4", "Bottom", -1), 8);
    // Player1 is on no cell any more; Player11's cell is not marked (above
    // the count) so it goes too.
    EXPECT_FALSE(ini.SectionExists("Player1"));
    EXPECT_FALSE(ini.SectionExists("Player11"));
}

TEST_F(DesignerWindow, AutoLayoutAndSetThroughTheButtons)
{
    writeProfile(work.folder(), "auto", {{"Output", "Columns", "3"}, {"Output", "Rows", "3"},
                                         {"Players", "Count", "5"}});
    ASSERT_TRUE(designer->DoActive("auto", false));
    control<QPushButton>(*designer, "Button1")->click();
    WallMatrix& m = designer->matrix();
    // Button1 lays the 5 players row by row on the 3 x 3 wall: player 3 ends row 0, player 5 is at
    // (1,1), and (2,1) stays empty.
    EXPECT_EQ(m.cell(2, 0), "3");
    EXPECT_EQ(m.cell(1, 1), "5");
    EXPECT_EQ(m.cell(2, 1), "");

    setText("eOutColumns", "10");
    setText("eoutRows", "10");
    dragCells(grid(), 2, 0, 4, 1);
    // With the wall at 10 x 10, BitBtn2 turns the dragged columns 2-4, rows 0-1 into the main
    // picture: 216 by 115 at 144, 0, the same numbers as the first case of the matrix Set test.
    control<QPushButton>(*designer, "BitBtn2")->click();
    EXPECT_EQ(control<QSpinBox>(*designer, "seMainWidth")->value(), 216);
    EXPECT_EQ(control<QSpinBox>(*designer, "seMainHeight")->value(), 115);
    EXPECT_EQ(text("eMainLeft"), "144");
    EXPECT_EQ(text("eMainTop"), "0");

    setText("eoutRows", "0");
    control<QPushButton>(*designer, "BitBtn2")->click();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("Rows"), std::string::npos);
    // Rows 0 raises one box naming Rows and leaves the earlier values in place.
    EXPECT_EQ(control<QSpinBox>(*designer, "seMainWidth")->value(), 216);

    ASSERT_TRUE(save());
    const TMemIniFile ini = saved("auto");
    EXPECT_EQ(ini.ReadString("Main", "Left", "?"), "144");
    // Main Left is stored as the text 144, Width as the number 216.
    EXPECT_EQ(ini.ReadInteger("Main", "Width", 0), 216);
}

TEST_F(DesignerWindow, SourceMenuPinsThroughTheEngine)
{
    writeProfile(work.folder(), "menu", {{"Sources", "Count", "3"}, {"Source1", "Title", "News & Sport"},
                                         {"Source3", "Title", ""}, {"Players", "Count", "2"},
                                         {"Player2", "Left", "1"}, {"Player2", "Top", "0"},
                                         {"Player2", "Right", "1"}, {"Player2", "Bottom", "0"}});
    ASSERT_TRUE(designer->DoActive("menu", false));
    QMenu& pm = designer->matrixPanel().sourceMenu();
    const QList<QAction*> entries = pm.actions();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0]->text(), "Automatic");
    // An & in a title is doubled so the menu shows it as a character instead of a shortcut mark;
    // sources without a title are listed by number after Automatic, so entry i stands for source
    // i.
    EXPECT_EQ(entries[1]->text(), "News && Sport");
    EXPECT_EQ(entries[2]->text(), "2");
    EXPECT_EQ(entries[3]->text(), "3");

    engine->players = 2;
    engine->pinned[1] = 3;
    // Cell (1,0) holds player 2, which the engine knows as slot 1, so its pinned source 3 is
    // checked when the menu opens.
    rightClickCell(grid(), 1, 0);
    EXPECT_TRUE(pm.isVisible());
    EXPECT_TRUE(entries[3]->isChecked());
    entries[1]->trigger();
    pm.hide();
    // Choosing the entry for source 1 asks the engine to pin source 1 to slot 1, and the next
    // opening checks that entry alone.
    EXPECT_EQ(engine->assigned, (std::vector<std::pair<int, int>>{{1, 1}}));
    rightClickCell(grid(), 1, 0);
    EXPECT_TRUE(entries[1]->isChecked());
    EXPECT_FALSE(entries[3]->isChecked());
    pm.hide();

    // A cell without a player: no mark, and choosing does nothing.
    rightClickCell(grid(), 5, 5);
    for (QAction* a : entries)
        EXPECT_FALSE(a->isChecked());
    entries[0]->trigger();
    pm.hide();
    // On a cell without a player no entry is checked, and Automatic leads to no engine call.
    EXPECT_EQ(engine->assigned.size(), 1u);

    // No running profile: nothing to mark.
    engine->players = 0;
    rightClickCell(grid(), 1, 0);
    // With no players running, the fake returns -1 for every slot and no entry is checked.
    for (QAction* a : entries)
        EXPECT_FALSE(a->isChecked());
    pm.hide();

    control<QPushButton>(*designer, "BitBtn1")->click();
    // BitBtn1 asks the engine to change at once, counted once.
    EXPECT_EQ(engine->changes, 1);
}

TEST_F(DesignerWindow, CloseWithoutSavingKeepsTheFile)
{
    writeProfile(work.folder(), "keep", {{"Output", "Width", "640"}});
    const std::string before = readBytes(work.file("Profiles/keep.ini"));
    ASSERT_TRUE(designer->DoActive("keep", false));
    setText("eOutWidth", "1280");
    control<QPushButton>(*designer, "Button1")->click();
    menuEntry(*designer, "Close")->trigger();
    EXPECT_FALSE(designer->isVisible());
    EXPECT_EQ(designer->profileImage(), nullptr);
    // Neither the width edit nor the automatic layout reaches the file, and the engine is not
    // refreshed.
    EXPECT_EQ(readBytes(work.file("Profiles/keep.ini")), before);
    EXPECT_EQ(engine->refreshes, 0);
    ASSERT_TRUE(designer->DoActive("keep", false));
    EXPECT_EQ(text("eOutWidth"), "640");
    // Reopening reads the file again: width 640 and no automatic layout on the wall.
    EXPECT_EQ(designer->matrix().cell(0, 0), "");
}

TEST_F(DesignerWindow, UnwritableFileKeepsTheWindowOpen)
{
    ASSERT_TRUE(designer->DoActive("locked", false));
    // The profiles folder turns into a file while the window is open.
    fs::remove_all(work.file("Profiles"));
    // Profiles is now a plain file, so the profile cannot be written into it.
    writeBytes(work.file("Profiles"), "not a folder");
    setText("eOutWidth", "1024");
    menuEntry(*designer, "SaveAndExit")->trigger();
    EXPECT_TRUE(designer->isVisible());
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(engine->refreshes, 0);
    EXPECT_EQ(text("eOutWidth"), "1024");
    // The failed save leaves the window open with the edit shown and already taken into the
    // profile image; one box reports it and the engine is not refreshed.
    EXPECT_EQ(designer->profileImage()->ReadString("Output", "Width", "?"), "1024");

    // Save and exit that succeeds closes the window.
    fs::remove(work.file("Profiles"));
    ASSERT_TRUE(designer->DoActive("open", false));
    menuEntry(*designer, "SaveAndExit")->trigger();
    EXPECT_FALSE(designer->isVisible());
    // Once the blocking file is gone, save and exit writes the profile, Profiles folder included,
    // and closes the window.
    EXPECT_TRUE(fs::exists(work.file("Profiles/open.ini")));
}

TEST_F(DesignerWindow, LayoutFilesWrittenAndRead)
{
    ASSERT_TRUE(designer->DoActive("layout", false));
    // Opening writes default.xml in the work folder at once; current.xml appears only when the
    // window closes.
    EXPECT_TRUE(fs::exists(work.file("default.xml")));
    EXPECT_FALSE(fs::exists(work.file("current.xml")));
    const QMenu* view = control<QMenu>(*designer, "ViewMenu");
    QStringList captions;
    for (const QAction* a : view->actions())
        captions << a->text();
    // The View menu has one entry per panel in this order, so entry 3 is Sources.
    EXPECT_EQ(captions, (QStringList{"Main", "OutPut", "Players", "Sources", "Matrix"}));

    auto* sources = control<QDockWidget>(*designer, "dpSource");
    sources->hide();
    designer->close();
    // Closing saves the docks' state, the hidden Sources panel included, to current.xml.
    EXPECT_TRUE(fs::exists(work.file("current.xml")));
    const std::string standard = readBytes(work.file("default.xml"));

    {
        // A second designer on the same work folder restores current.xml, so Sources starts
        // hidden; the block ends it before current.xml is overwritten with broken bytes.
        TfDesigner next(std::make_unique<FakeEngine>(), DesignerFolders{work.folder(), kFonts});
        next.setErrorLog([this](const std::string& t) { logged.push_back(t); });
        ASSERT_TRUE(next.DoActive("layout", false));
        EXPECT_FALSE(control<QDockWidget>(next, "dpSource")->isVisible());
        // The View menu shows the panel again.
        control<QMenu>(next, "ViewMenu")->actions()[3]->trigger();
        EXPECT_TRUE(control<QDockWidget>(next, "dpSource")->isVisible());
    }

    // A broken current.xml: the design layout, default.xml left as it was.
    writeBytes(work.file("current.xml"), "<DockLayout version=\"1\"><State encoding=\"base64\">!!");
    TfDesigner third(std::make_unique<FakeEngine>(), DesignerFolders{work.folder(), kFonts});
    third.setErrorLog([this](const std::string& t) { logged.push_back(t); });
    ASSERT_TRUE(third.DoActive("layout", false));
    // The broken current.xml is reported once to the log and the design layout is used with
    // Sources visible; default.xml is not rewritten.
    EXPECT_TRUE(control<QDockWidget>(third, "dpSource")->isVisible());
    EXPECT_EQ(readBytes(work.file("default.xml")), standard);
    EXPECT_EQ(logged.size(), 1u);
}
