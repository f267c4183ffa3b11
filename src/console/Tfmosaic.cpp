#include "console/Tfmosaic.h"

#include "common/CpuUsageSampler.h"
#include "common/InstanceKey.h"
#include "common/SettingsFile.h"
#include "common/TMemIniFile.h"
#include "console/CellsPanel.h"
#include "console/ConsoleIcon.h"
#include "console/ConsoleRules.h"
#include "console/ElidedLabel.h"
#include "console/LogLevelList.h"
#include "console/PreviewWindow.h"
#include "console/ProfileFolder.h"
#include "widgets/OperatorBoxes.h"
#include "widgets/WindowPlacement.h"
#include "engine/EngineBridge.h"
#include "engine/RunEnd.h"
#include "media/MediaLog.h"
#include "platform/Priority.h"
#include "platform/Process.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <csignal>
#include <utility>

namespace tv {

namespace {

constexpr int kProfilesWidth = 170;
constexpr int kStatusCpuLabelWidth = 40;
constexpr int kStatusCpuWidth = 50;
// The two bars fit the described 480 pixels in the usual desktop font
// (DejaVu Sans 9 pt): the buttons' text with this much room around it, and
// this much between the controls.
constexpr int kButtonPadding = 12;   // around a button's text
constexpr int kBarSpacing = 3;
// The log view and the cells' states keep this many lines each, so that the
// window's described 200 pixels of height are enough.
constexpr int kPaneLines = 3;

std::string resolvedWorkFolder(const std::string& folder)
{
    if (!folder.empty())
        return folder.back() == '/' ? folder : folder + "/";
    return QDir::currentPath().toStdString() + "/";
}

// A button as wide as its text needs (the style's 80-pixel minimum would
// not let the two bars fit the window's design width).
QPushButton* makeButton(const QString& text, const QString& name, const QKeySequence& shortcut, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    if (!shortcut.isEmpty()) {
        b->setShortcut(shortcut);
        b->setToolTip(shortcut.toString(QKeySequence::NativeText));
    }
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(text) + kButtonPadding);
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    b->setMaximumWidth(b->minimumWidth() + kButtonPadding);
    return b;
}

} // namespace

Tfmosaic::Tfmosaic(ConsoleEngine& engine, ConsoleOptions options, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint),
      engine_(engine),
      options_(std::move(options)),
      console_(engine_, resolvedWorkFolder(options_.workFolder))
{
    options_.workFolder = resolvedWorkFolder(options_.workFolder);
    if (options_.programTitle.empty())
        options_.programTitle = programBaseName();
    buildControls();
    FormCreate();
}

Tfmosaic::~Tfmosaic()
{
    engine_.setRunEnded({});
    engine_.setControlEvent({});
    media::installMediaLog({});
    delete preview_;
}

void Tfmosaic::buildControls()
{
    setObjectName(QString::fromLatin1(kDesignName));
    setWindowTitle(QString::fromLatin1(kDesignCaption));
    setWindowIcon(consoleIcon());

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(4, 4, 4, 0);
    column->setSpacing(4);

    // Upper bar: the profile and how it starts; the window's own buttons at
    // the right end.
    auto* upper = new QHBoxLayout;
    upper->setSpacing(kBarSpacing);
    auto* lProfiles = new QLabel(QStringLiteral("Profiles"), central);
    cbProfiles = new QComboBox(central);
    cbProfiles->setObjectName(QStringLiteral("cbProfiles"));
    cbProfiles->setEditable(false);
    cbProfiles->setFixedWidth(kProfilesWidth);
    lProfiles->setBuddy(cbProfiles);
    cbAutoStart = new QCheckBox(QStringLiteral("AutoStart"), central);
    cbAutoStart->setObjectName(QStringLiteral("cbAutoStart"));
    cbAutoStart->setChecked(false);
    bbStart = makeButton(QString::fromLatin1(MosaicConsole::kStartCaption), QStringLiteral("bbStart"),
                         QKeySequence(Qt::ALT | Qt::Key_S), central);
    // Wide enough for "ReStart" as well.
    bbStart->setMinimumWidth(bbStart->fontMetrics().horizontalAdvance(MosaicConsole::kReStartCaption) + kButtonPadding);
    bbStart->setEnabled(false);
    BitBtn4 = makeButton(QStringLiteral("PVW"), QStringLiteral("BitBtn4"), QKeySequence(Qt::ALT | Qt::Key_P), central);
    BitBtn3 = makeButton(QStringLiteral("_"), QStringLiteral("BitBtn3"), QKeySequence(Qt::ALT | Qt::Key_H), central);
    BitBtn2 = makeButton(QStringLiteral("Exit"), QStringLiteral("BitBtn2"), QKeySequence(Qt::ALT | Qt::Key_X), central);
    upper->addWidget(lProfiles);
    upper->addWidget(cbProfiles);
    upper->addWidget(cbAutoStart);
    upper->addWidget(bbStart);
    upper->addStretch(1);
    upper->addWidget(BitBtn4);
    upper->addWidget(BitBtn3);
    upper->addWidget(BitBtn2);

    // Lower bar: the profile commands; the log level at the right end.
    auto* lower = new QHBoxLayout;
    lower->setSpacing(kBarSpacing);
    bbNew = makeButton(QStringLiteral("New"), QStringLiteral("bbNew"), QKeySequence(Qt::ALT | Qt::Key_N), central);
    bbEdit = makeButton(QStringLiteral("Edit"), QStringLiteral("bbEdit"), QKeySequence(Qt::ALT | Qt::Key_E), central);
    bbDelete = makeButton(QStringLiteral("Delete"), QStringLiteral("bbDelete"), QKeySequence(Qt::ALT | Qt::Key_D), central);
    BitBtn1 = makeButton(QStringLiteral("Set as default"), QStringLiteral("BitBtn1"), QKeySequence(Qt::ALT | Qt::Key_F),
                         central);
    BitBtn5 = makeButton(QStringLiteral("Change Now"), QStringLiteral("BitBtn5"), QKeySequence(Qt::ALT | Qt::Key_C),
                         central);
    auto* lLogLevel = new QLabel(QStringLiteral("LogLevel"), central);
    cbLogLevel = new QComboBox(central);
    cbLogLevel->setObjectName(QStringLiteral("cbLogLevel"));
    cbLogLevel->setEditable(true);
    cbLogLevel->setInsertPolicy(QComboBox::NoInsert);
    cbLogLevel->addItems(LogLevelList::items());
    cbLogLevel->setCurrentIndex(-1);
    cbLogLevel->setEditText(LogLevelList::placeholder());
    cbLogLevel->setMinimumContentsLength(7);
    lLogLevel->setBuddy(cbLogLevel);
    lower->addWidget(bbNew);
    lower->addWidget(bbEdit);
    lower->addWidget(bbDelete);
    lower->addWidget(BitBtn1);
    lower->addWidget(BitBtn5);
    lower->addStretch(1);
    lower->addWidget(lLogLevel);
    lower->addWidget(cbLogLevel);

    Memo1 = new QPlainTextEdit(central);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    // Long lines (a source's URL, a library's message) wrap, a URL without
    // blanks anywhere: the whole line stays in sight.
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    // The log view above the cells' states; the operator moves the border.
    auto* logAndCells = new QSplitter(Qt::Vertical, central);
    logAndCells->setObjectName(QStringLiteral("spLogCells"));
    logAndCells->setChildrenCollapsible(false);
    logAndCells->addWidget(Memo1);
    cellsPanel = new CellsPanel(logAndCells);
    logAndCells->addWidget(cellsPanel);
    const int paneHeight = Memo1->fontMetrics().lineSpacing() * kPaneLines + 2 * Memo1->frameWidth() +
                           2 * static_cast<int>(Memo1->document()->documentMargin());
    Memo1->setMinimumHeight(paneHeight);
    cellsPanel->setMinimumHeight(paneHeight);
    logAndCells->setStretchFactor(0, 1);
    logAndCells->setStretchFactor(1, 1);

    column->addLayout(upper);
    column->addLayout(lower);
    column->addWidget(logAndCells, 1);
    setCentralWidget(central);

    // Status bar: the engine's status, "CPU" and the figure.
    QStatusBar* sb = statusBar();
    sb->setObjectName(QStringLiteral("sb"));
    sb->setSizeGripEnabled(true);
    sbStatus = new ElidedLabel(sb);
    sbStatus->setObjectName(QStringLiteral("sbStatus"));
    sbCpuLabel = new QLabel(QStringLiteral("CPU"), sb);
    sbCpuLabel->setFixedWidth(kStatusCpuLabelWidth);
    sbCpuLabel->setAlignment(Qt::AlignCenter);
    sbCpu = new QLabel(sb);
    sbCpu->setObjectName(QStringLiteral("sbCpu"));
    sbCpu->setFixedWidth(kStatusCpuWidth);
    sb->addWidget(sbStatus, 1);
    sb->addPermanentWidget(sbCpuLabel);
    sb->addPermanentWidget(sbCpu);

    // The described minimum and design size, or what the controls need in
    // this font when that is more.
    const QSize needed = minimumSizeHint();
    setMinimumSize(std::max(kMinWidth, needed.width()), std::max(kMinHeight, needed.height()));
    resize(std::max(kDesignClientWidth, needed.width()), std::max(kDesignClientHeight, needed.height()));

    Timer1 = new QTimer(this);
    Timer1->setInterval(kTimerMs);

    PopupMenu1 = new QMenu(this);
    Exit1 = PopupMenu1->addAction(QStringLiteral("Exit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));
    TrayIcon1 = new QSystemTrayIcon(windowIcon(), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setToolTip(QString::fromStdString(options_.programTitle));
    TrayIcon1->setContextMenu(PopupMenu1);

    connect(bbNew, &QPushButton::clicked, this, &Tfmosaic::bbNewClick);
    connect(bbEdit, &QPushButton::clicked, this, &Tfmosaic::bbEditClick);
    connect(bbDelete, &QPushButton::clicked, this, &Tfmosaic::bbDeleteClick);
    connect(BitBtn1, &QPushButton::clicked, this, &Tfmosaic::BitBtn1Click);
    connect(BitBtn5, &QPushButton::clicked, this, &Tfmosaic::BitBtn5Click);
    connect(bbStart, &QPushButton::clicked, this, &Tfmosaic::bbStartClick);
    connect(BitBtn4, &QPushButton::clicked, this, &Tfmosaic::BitBtn4Click);
    connect(BitBtn3, &QPushButton::clicked, this, &Tfmosaic::BitBtn3Click);
    connect(BitBtn2, &QPushButton::clicked, this, &Tfmosaic::BitBtn2Click);
    connect(cbAutoStart, &QCheckBox::clicked, this, &Tfmosaic::cbAutoStartClick);
    connect(Timer1, &QTimer::timeout, this, &Tfmosaic::Timer1Timer);
    connect(Exit1, &QAction::triggered, this, &Tfmosaic::Exit1Click);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trays that deliver no double click bring the window back on a click.
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
            TrayIcon1DblClick();
    });
}

void Tfmosaic::FormCreate()
{
    // 1-2: the window's name and the program title carry the instance name.
    const QString instance = QString::fromStdString(options_.instanceName);
    setObjectName(QString::fromLatin1(kDesignName) + instance);
    placementName_ = objectName().toStdString();
    programTitle_ = QString::fromStdString(options_.programTitle) + instance;

    // 3: one copy per instance.
    const bool holdsLock = !options_.acquireInstance || options_.acquireInstance(programTitle_.toStdString());
    if (!holdsLock) {
        OperatorBoxes::error(this, programTitle_ + QString::fromLatin1(kRunningSuffix));
        endProcess(0);
        return;
    }
    accepted_ = true;

    // 4-7
    if (options_.raisePriority)
        platform::raisePriority();
    // Which console this is: the instance, where one is given, ends the caption.
    QString caption = QString::fromLatin1(kDesignCaption) + QString::fromLatin1(kVersionPrefix) +
                      QStringLiteral(TILVARON_VERSION);
    if (!instance.isEmpty())
        caption += QString::fromLatin1(kInstanceSeparator) + instance;
    setWindowTitle(caption);
    settings_ = std::make_unique<TMemIniFile>(options_.settingsFile.empty()
                                                  ? openSettingsFile()
                                                  : TMemIniFile(options_.settingsFile, IniEncoding::Utf8));
    bbStart->setEnabled(true);

    // 8
    restoreWindowPlacement(*this, processInstanceKey(), placementName_, kTag);

    // 9: the log level, and the libraries' log switched on through the
    // engine's bridge (lines arrive queued on this thread).
    const int stored = LogLevelList::validPosition(readLogLevel(*settings_));
    cbLogLevel->setCurrentIndex(stored);
    if (stored == LogLevelList::kNoPosition)
        cbLogLevel->setEditText(QString());
    EngineBridge* bridge = &engine_.bridge();
    media::installMediaLog([bridge](int level, const std::string& line) { bridge->postLogLine(level, line); });
    applyLogLevel(logLevelPosition());
    connect(bridge, &EngineBridge::logLines, this, &Tfmosaic::FFLogger1Log);
    connect(cbLogLevel, &QComboBox::currentTextChanged, this, &Tfmosaic::cbLogLevelChange);

    // 12: the engine's status texts, the cells' states and the end of its
    // run. They are connected whatever the profile folder holds: a profile
    // made later with New runs with them.
    connect(bridge, &EngineBridge::statusText, this, &Tfmosaic::DMStatus);
    connect(bridge, &EngineBridge::cells, cellsPanel, &CellsPanel::showCells);
    connect(bridge, &EngineBridge::runEnded, cellsPanel, &CellsPanel::runStopped);
    engine_.setRunEnded([this](const RunEnd& end) { runEnded(end); });
    // What the monitoring endpoint's control API did, in the log view.
    engine_.setControlEvent([this](const std::string& text) { appendLine(QString::fromStdString(text)); });
    Timer1->start();

    // 10-11. A profile folder that cannot be listed (a first start without
    // one, say) has been shown in a box; nothing starts by itself then: the
    // default profile is not chosen, AutoStart stays unticked and the first
    // start is not armed.
    if (!listProfiles())
        return;
    cbProfiles->setCurrentIndex(profileIndexIgnoringCase(QString::fromStdString(RegReadString("Profile", ""))));

    // 13
    const bool autoStart = RegReadBool(cbAutoStart->objectName().toStdString(), cbAutoStart->isChecked());
    if (autoStart != cbAutoStart->isChecked()) {
        cbAutoStart->setChecked(autoStart);
        cbAutoStartClick();
    }
    engine_.setAutoStart(cbAutoStart->isChecked());

    // 14
    console_.armFirstStart();
}

bool Tfmosaic::listProfiles()
{
    const std::string folder = profilesFolder(options_.workFolder);
    auto names = tv::listProfiles(folder);
    if (!names) {
        QString text = QString::fromStdString(names.error());
        if (!QDir(QString::fromStdString(folder)).exists())
            text += QLatin1Char('\n') + QString::fromLatin1(kFirstProfileHint);
        OperatorBoxes::error(this, text);
        return false;
    }
    QStringList sorted;
    for (const std::string& name : names.value())
        sorted.push_back(QString::fromStdString(name));
    std::sort(sorted.begin(), sorted.end(), profileNameLess);
    cbProfiles->addItems(sorted);
    return true;
}

int Tfmosaic::profileIndexIgnoringCase(const QString& name) const
{
    for (int i = 0; i < cbProfiles->count(); ++i)
        if (cbProfiles->itemText(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

std::optional<QString> Tfmosaic::selectedProfile() const
{
    if (cbProfiles->currentIndex() < 0)
        return std::nullopt;
    return cbProfiles->currentText();
}

void Tfmosaic::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (shownOnce_)
        return;
    shownOnce_ = true;
    // FormShow: to the front, with the keyboard.
    raise();
    activateWindow();
}

void Tfmosaic::closeEvent(QCloseEvent* event)
{
    // FormClose: nothing stops; the window goes to the tray (or, without a
    // tray, to the task bar, so that it can always be brought back).
    event->ignore();
    if (trayAvailable()) {
        hide();
        setWindowState(windowState() | Qt::WindowMinimized);
        TrayIcon1->show();
        TrayIcon1->showMessage(QString::fromLatin1(kBalloonTitle), QString(), QSystemTrayIcon::Information);
    } else {
        showMinimized();
    }
}

bool Tfmosaic::trayAvailable() const
{
    return options_.trayAvailable ? options_.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void Tfmosaic::TrayIcon1DblClick()
{
    TrayIcon1->hide();
    showNormal();
    raise();
    activateWindow();
}

void Tfmosaic::StartProfile()
{
    DMStatus(QString::fromLatin1(MosaicConsole::kStartingStatus));
    if (const auto line = console_.StartProfile(selectedProfile()))
        appendLine(*line);
    // A new caption drops the button's accelerator: it is given again.
    const QKeySequence accelerator = bbStart->shortcut();
    bbStart->setText(console_.startCaption());
    bbStart->setShortcut(accelerator);
}

void Tfmosaic::bbStartClick()
{
    appendLine(startedAtLine(QDateTime::currentDateTime()));
    if (console_.startAction() == MosaicConsole::StartAction::StartHere) {
        StartProfile();
        return;
    }
    // A profile runs: a new copy of the program takes over.
    savePlacement();
    releaseSettings();
    engine_.restart();
}

void Tfmosaic::Timer1Timer()
{
    sbCpu->setText(QString::number(GetTotalCpuUsage()));
    if (console_.takeAutoStart(bbStart->isEnabled(), cbAutoStart->isChecked()))
        StartProfile();
}

void Tfmosaic::bbNewClick()
{
    const auto name = OperatorBoxes::askText(this, QStringLiteral("Profile "), QStringLiteral("Name"));
    if (!name)
        return;
    if (const auto refused = newProfileNameError(*name)) {
        OperatorBoxes::error(this, *refused);
        return;
    }
    // One profile per name: a name listed already (in any letter case, as
    // the default profile is found) or a file of that name is refused.
    if (profileIndexIgnoringCase(*name) >= 0 || QFile::exists(QString::fromStdString(console_.profilePath(*name)))) {
        OperatorBoxes::error(this, QStringLiteral("A profile named %1 exists already.").arg(*name));
        return;
    }
    int at = 0;
    while (at < cbProfiles->count() && profileNameLess(cbProfiles->itemText(at), *name))
        ++at;
    cbProfiles->insertItem(at, *name);
    cbProfiles->setCurrentIndex(at);
    if (options_.openDesigner)
        options_.openDesigner(*name, false);
}

void Tfmosaic::bbEditClick()
{
    // The designer refreshes the running profile itself when it saves.
    const auto name = selectedProfile();
    if (!name || !options_.openDesigner)
        return;
    options_.openDesigner(*name, console_.isRunning(*name));
}

void Tfmosaic::bbDeleteClick()
{
    const auto name = selectedProfile();
    if (!name)
        return;   // nothing chosen: no file is the operator's choice
    // The profile on air: the question says so; its wall runs on, and its
    // entry stays listed (without its file) until the run ends.
    const bool onAir = console_.runsNow(*name);
    QString question = QString::fromLatin1(kSureText);
    if (onAir)
        question += QLatin1Char('\n') + QStringLiteral(
            "The profile %1 is running: its file is deleted, its wall goes on until the run ends.").arg(*name);
    if (!OperatorBoxes::confirm(this, question))
        return;
    QFile::remove(QString::fromStdString(console_.profilePath(*name)));   // a failure changes nothing
    if (onAir) {
        deletedOnAir_ = *name;
        cbProfiles->setItemData(cbProfiles->currentIndex(),
                                QStringLiteral("Deleted; listed while its run goes on"), Qt::ToolTipRole);
        return;
    }
    cbProfiles->removeItem(cbProfiles->currentIndex());
    cbProfiles->setCurrentIndex(cbProfiles->count() > 0 ? 0 : -1);
}

void Tfmosaic::dropDeletedProfile()
{
    if (!deletedOnAir_)
        return;
    const QString name = *std::exchange(deletedOnAir_, std::nullopt);
    if (QFile::exists(QString::fromStdString(console_.profilePath(name))))
        return;   // saved again in the meantime: a profile once more
    const int at = cbProfiles->findText(name, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (at < 0)
        return;
    const bool wasSelected = cbProfiles->currentIndex() == at;
    cbProfiles->removeItem(at);
    if (wasSelected)
        cbProfiles->setCurrentIndex(cbProfiles->count() > 0 ? 0 : -1);
}

void Tfmosaic::BitBtn1Click()
{
    const QString name = selectedProfile().value_or(QString());
    if (auto written = RegWriteString("Profile", name.toStdString()); !written)
        OperatorBoxes::error(this, QString::fromStdString(written.error()));
}

void Tfmosaic::BitBtn5Click() { engine_.changeNow(); }

void Tfmosaic::BitBtn4Click()
{
    media::PreviewTap& tap = engine_.preview();
    if (!preview_) {
        preview_ = new PreviewWindow(tap);
        preview_->setWindowIcon(windowIcon());
        preview_->setWindowTitle(QStringLiteral("Preview - ") + programTitle_);
    }
    preview_->show();
    preview_->raise();
    preview_->activateWindow();
}

void Tfmosaic::BitBtn3Click() { close(); }

void Tfmosaic::BitBtn2Click()
{
    if (!OperatorBoxes::confirm(this, QString::fromLatin1(kSureText), exitBoxTopLeft(frameGeometry())))
        return;
    endProgram("Exit");
}

void Tfmosaic::Exit1Click() { endProgram("Exit from the tray"); }

// A stop someone asked for is a success; the operator's Exit keeps its 4.
void Tfmosaic::stopBySignal(int sig)
{
    endProgram("Stopped by " + platform::signalName(sig), kExitRequestedStop);
}

void Tfmosaic::endProgram(const std::string& reason, int exitCode)
{
    releaseSettings();
    savePlacement();
    engine_.end(exitCode, reason);
    // The run's end has ended the process; when the run had ended before,
    // this does.
    runEnded(RunEnd{exitCode, reason, 0, true});
}

void Tfmosaic::runEnded(const RunEnd& end)
{
    const QString reason = QString::fromStdString(end.reason);
    appendLine(reason);
    DMStatus(reason);
    dropDeletedProfile();
    if (!end.endsProcess)
        return;   // a start that never ran: the operator may try again
    if (ending_)
        return;
    ending_ = true;
    releaseSettings();
    const auto endNow = [this, code = end.exitCode] { endProcess(code); };
    if (end.lingerMs > 0)
        QTimer::singleShot(end.lingerMs, this, endNow);
    else
        endNow();
}

void Tfmosaic::endProcess(int code)
{
    // The program around the window ends the process; a window without one
    // (a test) only reports it.
    if (options_.endProcess)
        options_.endProcess(code);
}

void Tfmosaic::cbAutoStartClick()
{
    const bool on = cbAutoStart->isChecked();
    if (auto written = RegWriteBool(cbAutoStart->objectName().toStdString(), on); !written)
        OperatorBoxes::error(this, QString::fromStdString(written.error()));
    engine_.setAutoStart(on);
}

int Tfmosaic::logLevelPosition() const { return LogLevelList::positionOf(cbLogLevel->currentText()); }

void Tfmosaic::applyLogLevel(int position) { media::setMediaLogPosition(position); }

void Tfmosaic::cbLogLevelChange()
{
    const int position = logLevelPosition();
    applyLogLevel(position);
    if (!settings_)
        return;
    writeLogLevel(*settings_, position);
    if (auto written = saveSettingsFile(*settings_); !written)
        OperatorBoxes::error(this, QString::fromStdString(written.error()));
}

void Tfmosaic::FFLogger1Log(const QVector<MediaLogLine>& lines)
{
    QStringList texts;
    texts.reserve(lines.size());
    for (const MediaLogLine& line : lines)
        texts.push_back(line.text);
    applyLogChange(logTrim_.appendLoggerLines(texts));
}

void Tfmosaic::appendLine(const QString& line) { applyLogChange(logTrim_.appendLine(line)); }

void Tfmosaic::applyLogChange(const LogViewTrim::Change& change)
{
    if (change.removeFromTop > 0) {
        QTextDocument* doc = Memo1->document();
        if (change.removeFromTop >= doc->blockCount()) {
            Memo1->clear();
        } else {
            QTextCursor cursor(doc);
            cursor.movePosition(QTextCursor::Start);
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, change.removeFromTop);
            cursor.removeSelectedText();
        }
    }
    if (!change.append.isEmpty())
        Memo1->appendPlainText(change.append.join(QLatin1Char('\n')));
}

void Tfmosaic::DMStatus(const QString& text) { sbStatus->setText(text); }

void Tfmosaic::savePlacement()
{
    // Errors are ignored: the program is on its way out.
    (void)saveWindowPlacement(*this, processInstanceKey(), placementName_);
}

void Tfmosaic::releaseSettings() { settings_.reset(); }

} // namespace tv
