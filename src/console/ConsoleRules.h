#pragma once
// Small rules of the operator's console that need no widget: which instance
// names and new profile names are accepted, the text of the start line, and
// where the Exit box opens. Pure; any thread.

#include <QDateTime>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace tv {

// Exit code of a console started with an unusable instance name.
inline constexpr int kExitBadInstanceName = 2;

// An instance name is letters, digits and underscores (ASCII), or empty: it
// becomes part of a window name, a lock name and channel names.
bool isValidInstanceName(std::string_view name);
std::string instanceNameError(std::string_view name);

// A profile name typed into New: its file is "Profiles/" + name + ".ini",
// which must stay inside the profiles folder. The reason it is refused, or
// nothing when it is fine.
std::optional<QString> newProfileNameError(const QString& name);

// The order of the profile list: by name without regard to letter case, runs
// of digits by their number ("news2" before "News10"); names equal but for
// letter case or leading zeros by their text, so the order is total.
bool profileNameLess(const QString& a, const QString& b);

// "Started at : yyyy-mm-dd hh:nn:ss" in local time.
QString startedAtLine(const QDateTime& now);

// The Exit box's top-left corner: a third of the window's width and height
// in from its top-left corner (integer division).
QPoint exitBoxTopLeft(const QRect& frame);

} // namespace tv
