#pragma once
// EngineBridge: how the operator's windows and the headless runner follow a
// run, as value snapshots on the thread that owns the bridge (the main
// thread):
// - every status text, in order (the engine's OnStatus texts);
// - progress: the encoder's frame count and the output's frames per second;
// - every cell's state and sound level (the wall's monitoring), a few times
//   a second;
// - the media libraries' log lines at the chosen level;
// - the end of the run, with its exit code and reason (at once, after what
//   was still waiting).
//
// The post* calls may come from any thread (encoder, player supervision,
// output thread, the libraries' log callback); they only store the value and
// ask for one delivery. Deliveries are queued on the owner's thread and come
// at most once per kMinIntervalMs however fast the producers post; statuses
// and log lines arrive batched but complete (log lines beyond
// kMaxPendingLines are dropped, oldest first, and counted in one line),
// progress and cells arrive as their latest value. Nothing a receiver does
// runs on a producer's thread.

#include "monitor/CellPictures.h"
#include "monitor/CellState.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVector>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

class QTimer;

namespace tv {

struct ProgressSnapshot {
    qint64 frames = 0;          // pictures encoded so far
    double outputFps = 0;       // over the last progress interval
    bool delivered = true;      // some output took them (false: every output is down or hung)

    bool operator==(const ProgressSnapshot&) const = default;
};

// One cell of the wall as the monitoring sees it.
struct CellSnapshot {
    int slot = -1;              // the wall place, from 0
    int player = -1;            // the player it shows, from 0
    tv::CellState state = tv::CellState::NoSignal;
    int source = 0;             // from 1 (0: none)
    QString title;
    double picturesPerSecond = 0;
    quint64 restarts = 0;
    quint64 decodeErrors = 0;
    bool sound = false;         // sound is decoded and comes
    double levelLeftDbfs = -1000, levelRightDbfs = -1000;   // peak over the last 50-100 ms (when sound)
    tv::CellPictures flow;      // what became of its pictures, since the run began

    bool operator==(const CellSnapshot&) const = default;
};

struct MediaLogLine {
    int level = 0;              // the libraries' level (AV_LOG_*)
    QString text;               // one line, without its line end
};

class EngineBridge : public QObject {
    Q_OBJECT

public:
    static constexpr int kMinIntervalMs = 250;
    static constexpr std::size_t kMaxPendingLines = 500;
    static constexpr std::size_t kMaxPendingStatuses = 200;

    explicit EngineBridge(QObject* parent = nullptr);
    ~EngineBridge() override;

    // Any thread.
    void postStatus(const std::string& text);
    void postProgress(std::int64_t frames, bool delivered = true);
    void postLogLine(int level, const std::string& text);
    // The cells' latest state; delivered when it differs from the last.
    void postCells(QVector<CellSnapshot> cells);

    // Owner thread. The run has ended: what is still waiting is delivered, then runEnded.
    void reportRunEnded(int exitCode, const QString& reason);
    // Delivers what is waiting now, without the interval (tests, the end).
    void flush();
    // Delivers only the status texts waiting now.
    void flushStatuses();

    // The last values delivered (owner thread).
    const ProgressSnapshot& lastProgress() const { return lastProgress_; }
    const QVector<CellSnapshot>& lastCells() const { return lastCells_; }

signals:
    void statusText(const QString& text);
    void progress(const tv::ProgressSnapshot& progress);
    void cells(const QVector<tv::CellSnapshot>& cells);
    void logLines(const QVector<tv::MediaLogLine>& lines);
    void runEnded(int exitCode, const QString& reason);

private:
    using Clock = std::chrono::steady_clock;

    void schedule();
    void deliverWhenDue();

    std::mutex lock_;
    bool scheduled_ = false;
    std::deque<QString> statuses_;
    std::optional<ProgressSnapshot> progress_;
    std::deque<MediaLogLine> lines_;
    std::size_t droppedLines_ = 0;
    std::optional<QVector<CellSnapshot>> cells_;
    std::int64_t lastFrames_ = -1;
    Clock::time_point lastFramesAt_{};

    // Owner thread only.
    Clock::time_point lastDelivery_{};
    ProgressSnapshot lastProgress_;
    QVector<CellSnapshot> lastCells_;
};

} // namespace tv

Q_DECLARE_METATYPE(tv::ProgressSnapshot)
Q_DECLARE_METATYPE(tv::CellSnapshot)
Q_DECLARE_METATYPE(tv::MediaLogLine)
