/*
 * Moves a top-level widget's placement between the instance key and the screen through the
 * FormPlacement functions. placementOf() captures position, size and minimized or maximized state.
 * restoreWindowPlacement() hands that, with the primary screen's size, to LoadFormPlacement and
 * applies the result. saveWindowPlacement() hands it to SaveFormPlacement.
 */
#include "widgets/WindowPlacement.h"

#include "common/FormPlacement.h"
#include "common/InstanceKey.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tv {

namespace {

FormPlacement placementOf(const QWidget& window)
{
    FormPlacement p;
    p.left = window.x();
    p.top = window.y();
    p.width = window.width();
    p.height = window.height();
    // Minimized is checked first, so a window that is both reports Minimized. Otherwise the state
    // keeps FormPlacement's default.
    if (window.isMinimized())
        p.state = WindowState::Minimized;
    else if (window.isMaximized())
        p.state = WindowState::Maximized;
    return p;
}

} // namespace

void restoreWindowPlacement(QWidget& window, const InstanceKey& key, std::string_view name, int tag)
{
    ScreenSize screen;
    // Without a primary screen, the size stays at ScreenSize's defaults.
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        screen.width = primary->geometry().width();
        screen.height = primary->geometry().height();
    }
    const RestoredPlacement r = LoadFormPlacement(key, name, tag, placementOf(window), screen);
    window.resize(r.width, r.height);
    window.move(r.left, r.top);
    // Only Maximized and Normal change the window state; any other restored state, such as
    // Minimized, leaves the flags as they are.
    if (r.state == WindowState::Maximized)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
    else if (r.state == WindowState::Normal)
        window.setWindowState(window.windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
}

Status saveWindowPlacement(const QWidget& window, InstanceKey& key, std::string_view name)
{
    return SaveFormPlacement(key, name, placementOf(window));
}

} // namespace tv
