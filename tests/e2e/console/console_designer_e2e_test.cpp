// The operator's way from nothing to a running wall: New in the main window
// opens the real designer, the profile is designed there (output, wall,
// players, sources, titles) and saved, Start in the main window runs it with
// real Player processes over solid-colour sources (the UDP output read back
// with ffmpeg); then Edit reopens it and a source pinned to a cell through
// the matrix's source menu changes that cell in the output.

#include "console/Tfmosaic.h"
#include "designer/MatrixPanel.h"
#include "designer/SourcesGrid.h"
#include "runner/console/TDMDesignerEngine.h"
#include "designer/TitleFonts.h"
#include "engine/TDM.h"

#include "integration/console/ConsoleFixture.h"
#include "support/ColourClip.h"
#include "support/InstanceName.h"
#include "support/MediaProbe.h"
#include "support/QtEventPump.h"
#include "support/TempFolder.h"
#include "support/UdpCapture.h"
#include "support/WidgetApp.h"
#include "unit/designer/DesignerDriver.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

using namespace tv;
using namespace tv::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const Colour kSources[] = {{"red", {255, 0, 0}},   {"lime", {0, 255, 0}},      {"blue", {0, 0, 255}},
                           {"yellow", {255, 255, 0}}, {"fuchsia", {255, 0, 255}}};
// The middle of each cell of the 2 x 2 wall on 720 x 576, by player.
const int kCentres[4][2] = {{180, 144}, {540, 144}, {180, 432}, {540, 432}};

class DesignerEndToEnd : public ConsoleFixture {
protected:
    void SetUp() override
    {
        if (!fs::exists(kBin + "/Player"))
            GTEST_SKIP() << "the Player program is not built in " << kBin;
        if (!haveTool("ffmpeg"))
            GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
        ConsoleFixture::SetUp();
        for (const Colour& c : kSources)
            makeColourClip(c, source(c), 160, 120);
    }

    std::string source(const Colour& c) const { return work.file(std::string(c.name) + ".ts"); }

    // Captures a few seconds of the output while the GUI thread keeps
    // serving the engine, and returns a late picture of it as RGB.
    std::vector<unsigned char> outputPicture(UdpCapture& output, const std::string& name)
    {
        const fs::path file = work.path() / (name + ".ts");
        std::atomic<bool> done{false};
        std::thread capture([&] {
            output.captureTo(file, 6s);
            done = true;
        });
        pumpUntil([&] { return done.load(); }, 60s);
        capture.join();
        return decodeRgb(file.string(), 100, 720, 576, (work.path() / (name + ".rgb")).string());
    }

    static void expectColour(const std::vector<unsigned char>& rgb, int player, const Colour& c)
    {
        const auto px = rgbAt(rgb, 720, kCentres[player][0], kCentres[player][1]);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(px[i], c.rgb[i], 40) << "player " << player + 1 << " should show " << c.name;
    }
};

} // namespace

TEST_F(DesignerEndToEnd, DesignedFromTheMainWindowRunsAndTakesAPinnedSource)
{
    UdpCapture output;
    // The program's windows: the designer, made hidden, behind New and Edit.
    TfDesigner designer(std::make_unique<TDMDesignerEngine>(engine()),
                        DesignerFolders{work.folder(), titleFontsFolder()});
    this->designer = [&](const QString& name, bool running) { return designer.DoActive(name, running); };
    Tfmosaic& console = open();
    std::optional<RunEnd> ended;
    dm->OnRunEnded = [&](const RunEnd& end) { ended = end; };

    answers.push_back(typed("studio"));
    console.bbNewClick();
    ASSERT_TRUE(designer.isVisible()) << "New did not open the designer";
    EXPECT_EQ(console.cbProfiles->currentText(), "studio");
    const std::size_t boxesBefore = boxes.size();

    // Output: UDP to the test's socket, 720 x 576 in 2 x 2 cells, white base.
    auto* protocol = control<QComboBox>(designer, "cbProtocol");
    protocol->setCurrentIndex(protocol->findText("UDP://"));
    control<QLineEdit>(designer, "eOutIP")->setText("127.0.0.1:" + QString::number(output.port()) + "?pkt_size=1316");
    control<QLineEdit>(designer, "eOutColumns")->setText("2");
    control<QLineEdit>(designer, "eoutRows")->setText("2");
    control<QLineEdit>(designer, "eOutBorder")->setText("4");
    auto* colours = control<QListWidget>(designer, "ColorListBox");
    colours->setCurrentRow(colours->row(colours->findItems("White", Qt::MatchExactly).first()));

    // Players: four, no rotation, titles in a font of the program folder.
    control<QSpinBox>(designer, "ePlayersCount")->setValue(4);
    control<QComboBox>(designer, "cbChangeMode")->setCurrentIndex(0);
    auto* fonts = control<QComboBox>(designer, "cbFonts");
    fonts->setCurrentIndex(fonts->findText("dejavusans"));
    emit fonts->activated(fonts->currentIndex());

    // Sources: the five colours, titled with their names.
    control<QSpinBox>(designer, "seSourceCount")->setValue(5);
    auto* grid = control<SourcesGrid>(designer, "sgSources");
    for (int k = 0; k < 5; ++k) {
        grid->setText(k, SourcesGrid::kTitleColumn, kSources[k].name);
        grid->setText(k, SourcesGrid::kUrlColumn, QString::fromStdString(source(kSources[k])));
    }

    // The wall: one player per cell, typed over the grid.
    MatrixGrid& wall = designer.matrixPanel().grid();
    const int cells[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int p = 0; p < 4; ++p) {
        clickCell(wall, cells[p][0], cells[p][1]);
        typeAndEnter(wall, std::to_string(p + 1));
    }
    menuEntry(designer, "SaveAndExit")->trigger();
    ASSERT_EQ(boxes.size(), boxesBefore) << boxes.back().text.toStdString();
    ASSERT_TRUE(fs::exists(work.file("Profiles/studio.ini")));
    EXPECT_FALSE(designer.isVisible());

    // Start in the main window.
    console.bbStartClick();
    ASSERT_TRUE(dm->Started) << logLines().join('\n').toStdString();
    EXPECT_EQ(console.bbStart->text(), "ReStart");
    pumpFor(3s);
    auto rgb = outputPicture(output, "before");
    ASSERT_FALSE(rgb.empty()) << "no picture in the output";
    for (int p = 0; p < 4; ++p)
        expectColour(rgb, p, kSources[p]);
    const auto base = rgbAt(rgb, 720, 360, 432);
    EXPECT_NEAR(base[0] + base[1] + base[2], 3 * 255, 60) << "the white base between the cells";

    // Edit reopens the designer on the running profile; the menu of player
    // 1's cell pins the fifth source to it.
    console.bbEditClick();
    ASSERT_TRUE(designer.isVisible()) << "Edit did not open the designer";
    rightClickCell(wall, 0, 0);
    QMenu& menu = designer.matrixPanel().sourceMenu();
    ASSERT_EQ(menu.actions().size(), 6);
    EXPECT_TRUE(menu.actions()[0]->isChecked()) << "player 1 rotates before it is pinned";
    EXPECT_EQ(menu.actions()[5]->text(), "fuchsia");
    menu.actions()[5]->trigger();
    menu.hide();
    EXPECT_EQ(dm->Players[0].AssignedSource, 5);
    rightClickCell(wall, 0, 0);
    EXPECT_TRUE(menu.actions()[5]->isChecked());
    menu.hide();

    pumpFor(4s);
    rgb = outputPicture(output, "after");
    ASSERT_FALSE(rgb.empty()) << "no picture in the output after the pin";
    expectColour(rgb, 0, kSources[4]);
    for (int p = 1; p < 4; ++p)
        expectColour(rgb, p, kSources[p]);

    EXPECT_FALSE(ended) << "the run ended: " << ended->reason;
    dm->StopAll();
}
