/*
 * Shows the operator's modal boxes unless something else answers them first. Each public call
 * builds a BoxRequest and passes it to answerWithoutBox(). An installed responder comes first,
 * then the scripted answers from the environment, and only when neither exists is the real Qt box
 * shown. The scripted list is read once and consumed one answer per box, so the boxes a program
 * shows must come in the order the test wrote the answers.
 */
#include "widgets/OperatorBoxes.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QStringList>

#include <cstdio>

namespace tv {

namespace {

OperatorBoxes::Responder& installed()
{
    static OperatorBoxes::Responder responder;
    return responder;
}

const char* kindName(BoxKind kind)
{
    switch (kind) {
    case BoxKind::Error: return "error";
    case BoxKind::Confirm: return "confirm";
    case BoxKind::Input: return "input";
    }
    return "box";
}

// The answers of TILVARON_BOX_ANSWERS not used yet; nullopt when the
// variable is not set (a person answers).
std::optional<QStringList>& scripted()
{
    // The variable is read only on first use; later changes to the environment are not seen.
    // Qt::SkipEmptyParts makes "yes||no" two answers.
    static std::optional<QStringList> answers = [] () -> std::optional<QStringList> {
        if (!qEnvironmentVariableIsSet(OperatorBoxes::kAnswersVariable))
            return std::nullopt;
        return qEnvironmentVariable(OperatorBoxes::kAnswersVariable).split(QLatin1Char('|'), Qt::SkipEmptyParts);
    }();
    return answers;
}

BoxReply scriptedReply(const BoxRequest& request)
{
    QStringList& answers = *scripted();
    // An exhausted list yields an empty answer. Only an error box accepts it, so a confirm gets No
    // and an input gets Cancel.
    const QString answer = answers.isEmpty() ? QString() : answers.takeFirst();
    BoxReply reply;
    // "text:abc" accepts with text "abc". A bare "text:" accepts with empty text.
    if (answer.startsWith(QLatin1String("text:"))) {
        reply.accepted = true;
        reply.text = answer.mid(5);
    } else {
        const QString a = answer.toLower();
        // Matched without regard to case. "no", "cancel" and any unknown word all reject.
        reply.accepted = a == QLatin1String("yes") || a == QLatin1String("ok") ||
                         (request.kind == BoxKind::Error && a.isEmpty());
    }
    std::fprintf(stderr, "box %s: %s -> %s\n", kindName(request.kind), qUtf8Printable(request.text),
                 answer.isEmpty() ? "(default)" : qUtf8Printable(answer));
    std::fflush(stderr);
    return reply;
}

std::optional<BoxReply> answerWithoutBox(const BoxRequest& request)
{
    // A non-empty responder takes priority over the environment's answers.
    if (installed())
        return installed()(request);
    if (scripted())
        return scriptedReply(request);
    return std::nullopt;
}

} // namespace

void OperatorBoxes::setResponder(Responder responder) { installed() = std::move(responder); }

void OperatorBoxes::error(QWidget* parent, const QString& text)
{
    const BoxRequest request{BoxKind::Error, QString(), text, QString()};
    // Any answer, accepted or not, means the box is not shown.
    if (answerWithoutBox(request))
        return;
    QMessageBox::critical(parent, QString(), text, QMessageBox::Ok);
}

bool OperatorBoxes::confirm(QWidget* parent, const QString& text, std::optional<QPoint> topLeft)
{
    const BoxRequest request{BoxKind::Confirm, QString(), text, QString()};
    if (auto reply = answerWithoutBox(request))
        return reply->accepted;
    QMessageBox box(QMessageBox::Warning, QString(), text, QMessageBox::Yes | QMessageBox::No, parent);
    // No is the default button, so pressing Enter declines.
    box.setDefaultButton(QMessageBox::No);
    if (topLeft) {
        // Sized first, so the box has its final geometry before its corner is moved to topLeft.
        box.adjustSize();
        box.move(*topLeft);
    }
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> OperatorBoxes::askText(QWidget* parent, const QString& caption, const QString& prompt,
                                              const QString& initial)
{
    const BoxRequest request{BoxKind::Input, caption, prompt, initial};
    if (auto reply = answerWithoutBox(request)) {
        if (!reply->accepted)
            return std::nullopt;
        // A scripted "yes" or "ok" accepts with empty text.
        return reply->text;
    }
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, initial, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

} // namespace tv
