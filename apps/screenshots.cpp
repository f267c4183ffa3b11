// tilvaron-screenshots FOLDER: renders the windows with sample contents into
// PNG files in FOLDER (designer.png), for the documentation. Runs on any Qt
// platform; scripts/screenshots uses the offscreen one.

#include "common/TMemIniFile.h"
#include "designer/DesignerEngine.h"
#include "designer/TfDesigner.h"
#include "designer/TitleFonts.h"

#include <QApplication>
#include <QDir>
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
    // The operator has just selected the free cell to give it a player.
    designer.matrix().selectCell(3, 2);
    return saveGrab(designer, out + "/designer.png") ? 0 : 1;
}
