/*
 * Collects what producer threads post under one mutex and hands it to the owner thread as Qt
 * signals. Each post stores its value and calls schedule, which queues at most one deliverWhenDue
 * at a time. deliverWhenDue either flushes at once or sets a timer, so deliveries stay at least
 * kMinIntervalMs apart. flush swaps every pending value out under the lock and emits outside it.
 */
#include "engine/EngineBridge.h"

#include <QMetaObject>
#include <QTimer>

namespace tv {

EngineBridge::EngineBridge(QObject* parent) : QObject(parent)
{
    // Registration lets these types travel through queued signal connections.
    qRegisterMetaType<tv::ProgressSnapshot>();
    qRegisterMetaType<tv::CellSnapshot>();
    qRegisterMetaType<QVector<tv::CellSnapshot>>();
    qRegisterMetaType<tv::MediaLogLine>();
    qRegisterMetaType<QVector<tv::MediaLogLine>>();
}

EngineBridge::~EngineBridge() = default;

void EngineBridge::schedule()
{
    // Called with lock_ held: one delivery asked for at a time.
    if (scheduled_)
        return;
    scheduled_ = true;
    // A queued call, so deliverWhenDue runs later on the bridge's own thread, even when the post
    // came from that thread.
    QMetaObject::invokeMethod(this, &EngineBridge::deliverWhenDue, Qt::QueuedConnection);
}

void EngineBridge::postStatus(const std::string& text)
{
    std::lock_guard guard(lock_);
    // Unlike log lines, statuses beyond the limit lose the oldest without being counted.
    if (statuses_.size() >= kMaxPendingStatuses)
        statuses_.pop_front();
    statuses_.push_back(QString::fromStdString(text));
    schedule();
}

void EngineBridge::postProgress(std::int64_t frames, bool delivered)
{
    const auto now = Clock::now();
    std::lock_guard guard(lock_);
    ProgressSnapshot p;
    p.frames = frames;
    p.delivered = delivered;
    // The rate needs an earlier sample, and lastFrames_ starts at -1. For example, 600 frames and
    // then 750 frames 0.25 s later give 600 fps; the first post leaves outputFps at 0.
    if (lastFrames_ >= 0 && now > lastFramesAt_) {
        const double seconds = std::chrono::duration<double>(now - lastFramesAt_).count();
        p.outputFps = static_cast<double>(frames - lastFrames_) / seconds;
    }
    lastFrames_ = frames;
    lastFramesAt_ = now;
    progress_ = p;
    schedule();
}

void EngineBridge::postLogLine(int level, const std::string& text)
{
    std::lock_guard guard(lock_);
    if (lines_.size() >= kMaxPendingLines) {
        lines_.pop_front();
        ++droppedLines_;
    }
    lines_.push_back(MediaLogLine{level, QString::fromStdString(text)});
    schedule();
}

void EngineBridge::postCells(QVector<CellSnapshot> cells)
{
    std::lock_guard guard(lock_);
    cells_ = std::move(cells);
    schedule();
}

void EngineBridge::deliverWhenDue()
{
    const auto due = lastDelivery_ + std::chrono::milliseconds(kMinIntervalMs);
    const auto now = Clock::now();
    if (now < due) {
        // The cast truncates, so +1 keeps the timer from firing early: 249.4 ms left becomes 249,
        // then 250.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
        QTimer::singleShot(static_cast<int>(wait), this, &EngineBridge::flush);
        return;
    }
    flush();
}

void EngineBridge::flush()
{
    std::deque<QString> statuses;
    std::optional<ProgressSnapshot> progress;
    std::deque<MediaLogLine> lines;
    std::size_t dropped = 0;
    std::optional<QVector<CellSnapshot>> cells;
    {
        std::lock_guard guard(lock_);
        // Clearing scheduled_ under the same lock as the swaps means a post arriving afterwards
        // schedules a new delivery, so none is lost.
        scheduled_ = false;
        statuses.swap(statuses_);
        progress.swap(progress_);
        lines.swap(lines_);
        std::swap(dropped, droppedLines_);
        cells.swap(cells_);
    }
    lastDelivery_ = Clock::now();

    for (const QString& text : statuses)
        emit statusText(text);
    if (progress) {
        lastProgress_ = *progress;
        emit this->progress(*progress);
    }
    // Cells are emitted only when they differ from the last ones emitted; progress is emitted on
    // every delivery.
    if (cells && *cells != lastCells_) {
        lastCells_ = std::move(*cells);
        emit this->cells(lastCells_);
    }
    if (dropped > 0 || !lines.empty()) {
        QVector<MediaLogLine> batch;
        batch.reserve(static_cast<qsizetype>(lines.size()) + 1);
        if (dropped > 0)
            batch.push_back(MediaLogLine{0, QStringLiteral("(%1 earlier log lines dropped)").arg(dropped)});
        for (auto& line : lines)
            batch.push_back(std::move(line));
        emit logLines(batch);
    }
}

void EngineBridge::flushStatuses()
{
    std::deque<QString> statuses;
    {
        std::lock_guard guard(lock_);
        statuses.swap(statuses_);
    }
    for (const QString& text : statuses)
        emit statusText(text);
}

void EngineBridge::reportRunEnded(int exitCode, const QString& reason)
{
    flush();
    emit runEnded(exitCode, reason);
}

} // namespace tv
