#pragma once
// Test support for the console's window tests: a working folder with its
// Profiles/, a settings file and an instance key of their own (the config
// folder points into the test's temporary folder), the engine, and the main
// window built with the test's stand-ins for the program around it: the
// single-instance lock, the end of the process, the designer and the tray.
// The window's boxes are answered from a list. Offscreen; GUI thread.

#include "common/InstanceKey.h"
#include "console/ElidedLabel.h"
#include "console/TDMConsoleEngine.h"
#include "console/Tfmosaic.h"
#include "widgets/OperatorBoxes.h"
#include "engine/TDM.h"

#include "support/ColourClip.h"
#include "support/InstanceName.h"
#include "support/QtEventPump.h"
#include "support/TempFolder.h"
#include "support/WholeFile.h"
#include "support/WidgetApp.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tv::test {

// The folder of the built programs (Tilvaron, Player).
inline const std::string kBin = TILVARON_BIN_DIR;

// The solid colours of the test profiles' four cells, and the middle of
// each cell on the 720 x 576 picture.
inline const Colour kCellColours[4] = {
    {"red", {255, 0, 0}}, {"lime", {0, 255, 0}}, {"blue", {0, 0, 255}}, {"yellow", {255, 255, 0}}};
inline const int kCellCentres[4][2] = {{180, 144}, {540, 144}, {180, 432}, {540, 432}};

// A profile of a 2 x 2 wall on 720 x 576 over a white base, one player per
// cell showing the clip `folder` + colour + ".ts" (made here), no sound, no
// rotation, sent to `outputUrl`.
inline std::string colourProfile(const std::string& folder, const std::string& outputUrl)
{
    std::string p = "[Output]\nURL=" + outputUrl +
                    "\nWidth=720\nHeight=576\nColumns=2\nRows=2\nBorder=4\n"
                    "Format=-vcodec mpeg2video -b:v 3000k -acodec mp2 -f mpegts\nBorderColor=clWhite\n"
                    "[Main]\nURL=\nWidth=96\nHeight=72\nLeft=1000\nTop=1000\n"
                    "[Players]\nCount=4\nAudio=0\nChangeMode=0\nChangeInterval=600\n[Sources]\nCount=4\n";
    for (int k = 0; k < 4; ++k) {
        const std::string clip = folder + kCellColours[k].name + ".ts";
        if (!std::filesystem::exists(clip))
            makeColourClip(kCellColours[k], clip, 160, 120);
        p += "[Source" + std::to_string(k + 1) + "]\nURL=" + clip + "\nTitle=\n";
    }
    const int cells[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        const std::string c = std::to_string(cells[i][0]), r = std::to_string(cells[i][1]);
        p += "[Player" + std::to_string(i + 1) + "]\nLeft=" + c + "\nTop=" + r + "\nRight=" + c + "\nBottom=" + r +
             "\n";
    }
    return p;
}

class ConsoleFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        widgetApp();
        ::setenv("XDG_CONFIG_HOME", work.file("config").c_str(), 1);
        OpenInstanceKey(instance);
        std::filesystem::create_directories(profiles());
        OperatorBoxes::setResponder([this](const BoxRequest& request) {
            boxes.push_back(request);
            BoxReply reply;
            if (!answers.empty()) {
                reply = answers.front();
                answers.pop_front();
            }
            return reply;
        });
    }

    void TearDown() override
    {
        window.reset();
        consoleEngine.reset();
        dm.reset();
        OperatorBoxes::setResponder({});
    }

    std::string profiles() const { return work.folder() + "Profiles/"; }
    std::string settingsFile() const { return work.file("TConfig.ini"); }

    // The engine, as the program makes it (once).
    TDM& engine()
    {
        if (!dm) {
            dm = std::make_unique<TDM>();
            dm->InstanceName = instance;
            // A stalled run in a test must never start the test program again.
            dm->RestartProgram = "/bin/true";
        }
        return *dm;
    }

    // The engine and the window, as the program makes them.
    Tfmosaic& open()
    {
        engine();
        ConsoleOptions o;
        o.instanceName = instance;
        o.programTitle = "Tilvaron";
        o.workFolder = work.folder();
        o.settingsFile = settingsFile();
        o.acquireInstance = [this](const std::string& title) {
            lockTitles.push_back(title);
            return lockFree;
        };
        o.endProcess = [this](int code) { endCodes.push_back(code); };
        o.openDesigner = [this](const QString& name, bool running) {
            designerCalls.emplace_back(name, running);
            return designer ? designer(name, running) : true;
        };
        o.trayAvailable = [this] { return trayAvailable; };
        o.raisePriority = false;
        consoleEngine = std::make_unique<TDMConsoleEngine>(*dm);
        window = std::make_unique<Tfmosaic>(*consoleEngine, std::move(o));
        return *window;
    }

    QStringList logLines() const
    {
        const QString text = window->Memo1->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    QStringList profileItems() const
    {
        QStringList items;
        for (int i = 0; i < window->cbProfiles->count(); ++i)
            items.push_back(window->cbProfiles->itemText(i));
        return items;
    }
    static BoxReply yes() { return BoxReply{true, {}}; }
    static BoxReply no() { return BoxReply{false, {}}; }
    static BoxReply typed(const QString& text) { return BoxReply{true, text}; }

    TempFolder work{"tv_console"};
    std::string instance = instanceName();
    bool lockFree = true;
    bool trayAvailable = false;
    std::vector<std::string> lockTitles;
    std::vector<int> endCodes;
    std::vector<std::pair<QString, bool>> designerCalls;
    // The designer behind New and Edit (none: the calls are only recorded).
    std::function<bool(const QString& profile, bool isRunning)> designer;
    std::deque<BoxReply> answers;
    std::vector<BoxRequest> boxes;
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TDMConsoleEngine> consoleEngine;
    std::unique_ptr<Tfmosaic> window;
};

} // namespace tv::test
