#pragma once
// OperatorBoxes: the operator's modal boxes, shared by the main window and
// the designer: an error with one OK button, the "Are you sure?" warning with
// Yes and No, and the one-line input dialog.
//
// Tests answer the boxes instead of a person, so that no test waits on one:
// - in the same process, setResponder() installs a function that gets each
//   request and returns the answer (the box is then never shown);
// - a real program under test reads the answers from the environment variable
//   TILVARON_BOX_ANSWERS, a list separated by "|" taken in order: "yes",
//   "no", "ok", "cancel", or "text:" followed by the text to type. Once the
//   list is used up every further box gets the safe answer (No, Cancel, OK).
//   Each scripted box is written as one line on standard error
//   ("box <kind>: <text> -> <answer>"), so a test can read what was asked.
// GUI thread only.

#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tv {

enum class BoxKind { Error, Confirm, Input };

struct BoxRequest {
    BoxKind kind = BoxKind::Error;
    QString caption;
    QString text;       // the message, or the input prompt
    QString initial;    // input: the initial text
};

struct BoxReply {
    bool accepted = false;  // OK / Yes
    QString text;           // input: what was typed
};

class OperatorBoxes {
public:
    static constexpr const char* kAnswersVariable = "TILVARON_BOX_ANSWERS";

    using Responder = std::function<BoxReply(const BoxRequest&)>;

    // Replaces the boxes with `responder` (an empty function shows them again).
    static void setResponder(Responder responder);

    // An error box with one OK button.
    static void error(QWidget* parent, const QString& text);
    // The warning "text" with Yes and No; true for Yes. topLeft places the
    // box's top-left corner; without it the box takes the standard position.
    static bool confirm(QWidget* parent, const QString& text, std::optional<QPoint> topLeft = std::nullopt);
    // The input dialog; the text typed, or nothing on Cancel.
    static std::optional<QString> askText(QWidget* parent, const QString& caption, const QString& prompt,
                                          const QString& initial = QString());
};

} // namespace tv
