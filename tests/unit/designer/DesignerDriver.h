#pragma once
// Test support for the designer: drives the real widgets of a TfDesigner the
// way an operator does (mouse over the wall grid, keys, buttons, menu
// entries), answers its boxes, and stands in for the engine. Header-only;
// GUI thread.

#include "common/TMemIniFile.h"
#include "designer/DesignerEngine.h"
#include "designer/MatrixGrid.h"
#include "widgets/OperatorBoxes.h"
#include "designer/TfDesigner.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tv::test {

// An engine that records what the designer asks.
class FakeEngine final : public DesignerEngine {
public:
    int players = 0;
    std::map<int, int> pinned;              // slot -> source
    std::vector<std::pair<int, int>> assigned;
    int refreshes = 0;
    int changes = 0;

    int runningPlayers() const override { return players; }
    int pinnedSource(int slot) const override
    {
        auto it = pinned.find(slot);
        return slot < players ? (it == pinned.end() ? 0 : it->second) : -1;
    }
    void assignSource(int slot, int source) override
    {
        assigned.emplace_back(slot, source);
        pinned[slot] = source;
    }
    void refreshSettings() override { ++refreshes; }
    void changeNow() override { ++changes; }
};

// The operator's boxes answered while the object lives; their texts kept.
class BoxRecorder {
public:
    BoxRecorder()
    {
        OperatorBoxes::setResponder([this](const BoxRequest& r) {
            texts.push_back(r.text.toStdString());
            return BoxReply{true, QString()};
        });
    }
    ~BoxRecorder() { OperatorBoxes::setResponder({}); }
    std::vector<std::string> texts;
};

template <typename T>
T* control(QWidget& window, const char* name)
{
    T* w = window.findChild<T*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << "no control " << name;
    return w;
}

inline QAction* menuEntry(QWidget& window, const char* name) { return control<QAction>(window, name); }

inline void mouse(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButton button,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(at), QPointF(w.mapToGlobal(at)), button, held, modifiers);
    QApplication::sendEvent(&w, &e);
}

inline QPoint cellCentre(const MatrixGrid& g, int column, int row) { return g.cellRect(column, row).center(); }

// Press on one cell, drag to another, release.
inline void dragCells(MatrixGrid& g, int c1, int r1, int c2, int r2)
{
    mouse(g, QEvent::MouseButtonPress, cellCentre(g, c1, r1), Qt::LeftButton);
    mouse(g, QEvent::MouseMove, cellCentre(g, c2, r2), Qt::LeftButton);
    mouse(g, QEvent::MouseButtonRelease, cellCentre(g, c2, r2), Qt::LeftButton);
}

inline void clickCell(MatrixGrid& g, int column, int row, Qt::MouseButton button = Qt::LeftButton)
{
    mouse(g, QEvent::MouseButtonPress, cellCentre(g, column, row), button);
    mouse(g, QEvent::MouseButtonRelease, cellCentre(g, column, row), button);
}

// A right click on a cell, with the context menu it asks for.
inline void rightClickCell(MatrixGrid& g, int column, int row)
{
    clickCell(g, column, row, Qt::RightButton);
    const QPoint at = cellCentre(g, column, row);
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, g.mapToGlobal(at));
    QApplication::sendEvent(&g, &e);
}

inline void key(QWidget& w, int k, const QString& text = QString(), Qt::KeyboardModifiers m = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, k, m, text);
    QApplication::sendEvent(&w, &press);
    QKeyEvent release(QEvent::KeyRelease, k, m, text);
    QApplication::sendEvent(&w, &release);
}

// Digits on the main keyboard, then Enter.
inline void typeAndEnter(MatrixGrid& g, const std::string& digits)
{
    for (char d : digits)
        key(g, Qt::Key_0 + (d - '0'), QString(QChar(d)));
    key(g, Qt::Key_Return, QStringLiteral("\r"));
}

// A profile file in folder/Profiles/ written from key lines
// {section, key, value}, as the designer would find it.
inline void writeProfile(const std::string& workFolder, const std::string& name,
                         const std::vector<std::vector<std::string>>& entries)
{
    std::filesystem::create_directories(workFolder + "Profiles");
    TMemIniFile ini(workFolder + "Profiles/" + name + ".ini");
    for (const auto& e : entries)
        ini.WriteString(e.at(0), e.at(1), e.at(2));
    ASSERT_TRUE(ini.UpdateFile().ok());
}

inline TMemIniFile savedProfile(const std::string& workFolder, const std::string& name)
{
    return TMemIniFile(workFolder + "Profiles/" + name + ".ini");
}

} // namespace tv::test
