// tilvaron-screenshots FOLDER: renders the windows with sample contents into
// PNG files in FOLDER, for the documentation: designer.png (the "OutPut"
// panel after a Back Color chosen with the mouse, and a free cell of the wall
// selected) and designer-sources.png (the "Sources" panel after a URL was
// typed over and the next title clicked). The mouse and the keys are real
// events sent to the widgets. Runs on any Qt platform; scripts/screenshots
// uses the offscreen one.

#include "common/TMemIniFile.h"
#include "designer/DesignerEngine.h"
#include "designer/SourcesGrid.h"
#include "designer/TfDesigner.h"
#include "designer/TitleFonts.h"

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

namespace {

// No profile runs while the pictures are taken.
class NoEngine final : public tv::DesignerEngine {
public:
    int runningPlayers() const override { return 0; }
    int pinnedSource(int) const override { return -1; }
    void assignSource(int, int) override {}
    void refreshSettings() override {}
    void changeNow() override {}
};

// A news wall of 4 x 3 cells: a large player over 2 x 2 cells and seven
// single cells, one cell left free.
void writeSampleProfile(const std::string& path)
{
    tv::TMemIniFile ini(path);
    const char* output[][2] = {{"URL", "UDP://239.1.1.1:1234?pkt_size=1316"}, {"Width", "720"}, {"Height", "576"},
                               {"Columns", "4"}, {"Rows", "3"}, {"Border", "2"},
                               {"Format", "-vcodec mpeg2video -b:v 3000k -acodec mp2 -f mpegts"},
                               {"BorderColor", "clNavy"}};
    for (const auto& kv : output)
        ini.WriteString("Output", kv[0], kv[1]);
    ini.WriteString("Players", "Count", "8");
    ini.WriteInteger("Players", "ChangeMode", 1);
    ini.WriteString("Players", "ChangeInterval", "30");
    ini.WriteString("Players", "TitleFont", "dejavusans");
    ini.WriteInteger("Players", "TitleSize", 2);
    ini.WriteString("Players", "TitleColor", "clYellow");
    ini.WriteString("Players", "BackColor", "clBlack");
    ini.WriteBool("Players", "TitleTransparent", false);
    ini.WriteInteger("Players", "Alpha", 7);
    const char* titles[] = {"News 24", "Sport", "Weather", "Business", "Culture", "Music", "Kids", "Parliament",
                            "Regional", "Documentary"};
    ini.WriteInteger("Sources", "Count", 10);
    for (int k = 1; k <= 10; ++k) {
        const std::string s = "Source" + std::to_string(k);
        ini.WriteString(s, "Title", titles[k - 1]);
        ini.WriteString(s, "URL", "udp://239.2.0." + std::to_string(k) + ":5000");
    }
    const int rects[][4] = {{0, 0, 1, 1}, {2, 0, 2, 0}, {3, 0, 3, 0}, {2, 1, 2, 1},
                            {3, 1, 3, 1}, {0, 2, 0, 2}, {1, 2, 1, 2}, {2, 2, 2, 2}};
    for (int n = 1; n <= 8; ++n) {
        const std::string s = "Player" + std::to_string(n);
        ini.WriteInteger(s, "Left", rects[n - 1][0]);
        ini.WriteInteger(s, "Top", rects[n - 1][1]);
        ini.WriteInteger(s, "Right", rects[n - 1][2]);
        ini.WriteInteger(s, "Bottom", rects[n - 1][3]);
    }
    if (auto st = ini.UpdateFile(); !st)
        std::fprintf(stderr, "tilvaron-screenshots: %s\n", st.error().c_str());
}

// A click (or a double click) of the left button at `at` of w.
void click(QWidget& w, QPoint at, bool twice = false)
{
    const QPointF local(at), global(w.mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
    QApplication::sendEvent(&w, &release);
    if (twice) {
        QMouseEvent dbl(QEvent::MouseButtonDblClick, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &dbl);
        QApplication::sendEvent(&w, &release);
    }
    QApplication::processEvents();
}

void type(QWidget& w, const QString& text, int key = 0)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&w, &press);
    }
    if (key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&w, &press);
    }
    QApplication::processEvents();
}

void raisePanel(QWidget& window, const char* name)
{
    if (auto* dock = window.findChild<QDockWidget*>(QLatin1String(name)))
        dock->raise();
    QApplication::processEvents();
}

// The operator chooses Teal as the base colour with the mouse.
void chooseBackColor(tv::TfDesigner& designer)
{
    raisePanel(designer, "dpOutput");
    auto* list = designer.findChild<QListWidget*>(QStringLiteral("ColorListBox"));
    QListWidgetItem* teal = list ? list->findItems(QStringLiteral("Teal"), Qt::MatchExactly).value(0) : nullptr;
    if (!teal)
        return;
    list->scrollToItem(teal);
    click(*list->viewport(), list->visualItemRect(teal).center());
}

// The operator types a new URL over the second source's, presses Enter and
// clicks the third source's title.
void editSourceUrl(tv::TfDesigner& designer)
{
    raisePanel(designer, "dpSource");
    auto* grid = designer.findChild<tv::SourcesGrid*>(QStringLiteral("sgSources"));
    if (!grid)
        return;
    QWidget* cells = grid->viewport();
    click(*cells, grid->visualRect(grid->model()->index(1, tv::SourcesGrid::kUrlColumn)).center(), true);
    if (auto* editor = cells->findChild<QLineEdit*>()) {
        editor->selectAll();
        type(*editor, QStringLiteral("udp://239.2.0.22:5000?fifo_size=1000000&overrun_nonfatal=1"), Qt::Key_Return);
    }
    QApplication::processEvents();
    click(*cells, grid->visualRect(grid->model()->index(2, tv::SourcesGrid::kTitleColumn)).center());
}

bool saveGrab(QWidget& window, const QString& file)
{
    QApplication::processEvents();
    const bool ok = window.grab().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qUtf8Printable(file));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tilvaron-screenshots FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    const std::string folder = work.path().toStdString() + "/";
    QDir().mkpath(work.path() + "/Profiles");
    writeSampleProfile(folder + "Profiles/News wall.ini");

    tv::TfDesigner designer(std::make_unique<NoEngine>(), tv::DesignerFolders{folder, tv::titleFontsFolder()});
    designer.move(0, 0);
    if (!designer.DoActive(QStringLiteral("News wall"), false))
        return 1;
    chooseBackColor(designer);
    // The operator has just selected the free cell to give it a player.
    designer.matrix().selectCell(3, 2);
    bool ok = saveGrab(designer, out + "/designer.png");
    editSourceUrl(designer);
    ok = saveGrab(designer, out + "/designer-sources.png") && ok;
    return ok ? 0 : 1;
}
