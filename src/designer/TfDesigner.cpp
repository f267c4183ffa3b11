/*
 * Holds the designer's main window: it builds five docked panels, wires their callbacks to the
 * matrix and the engine, opens a profile into memory with DoActive() and writes it with
 * SaveProfile(). The window owns the profile image that the panels read and write, and
 * SourcesPanel also keeps a pointer to it, so detach() must run before that image is replaced or
 * dropped. The dock layout is restored from the work folder on the first show and written back on
 * close.
 */
#include "designer/TfDesigner.h"

#include "common/InstanceKey.h"
#include "common/LogEvent.h"
#include "common/ProfileSettings.h"
#include "common/TMemIniFile.h"
#include "designer/DesignerEngine.h"
#include "designer/DockLayoutFile.h"
#include "designer/MainPicturePanel.h"
#include "designer/MatrixGeometry.h"
#include "designer/MatrixGrid.h"
#include "designer/MatrixPanel.h"
#include "widgets/OperatorBoxes.h"
#include "designer/OutputPanel.h"
#include "designer/PlayersPanel.h"
#include "designer/SourcesPanel.h"
#include "designer/TitleFonts.h"
#include "widgets/WindowPlacement.h"

#include <QCloseEvent>
#include <QDockWidget>
#include <QFileInfo>
#include <QMenuBar>
#include <QScrollArea>

#include <filesystem>
#include <system_error>
#include <vector>

namespace tv {

namespace {

constexpr int kClientWidth = 1040;
constexpr int kClientHeight = 646;
constexpr int kFontPixels = 12;
// The design layout: the settings tabs on the left, the wall on the right.
constexpr int kSettingsWidth = 303;
// Initial widths that resizeDocks gives the settings tabs and the wall.
constexpr int kMatrixWidth = 719;
// Version mark of the dock state inside the layout files.
constexpr int kLayoutVersion = 1;

} // namespace

// An empty work folder: workFile() then yields the bare file name.
DesignerFolders DesignerFolders::standard() { return {std::string(), titleFontsFolder()}; }

// The order matters: panels and docks must exist before the menus, the layout and the callbacks
// that reference them, and the fonts are listed after the panels are built.
TfDesigner::TfDesigner(std::unique_ptr<DesignerEngine> engine, DesignerFolders folders, QWidget* parent)
    : QMainWindow(parent, Qt::Window), engine_(std::move(engine)), folders_(std::move(folders))
{
    setObjectName(QLatin1String(kWindowName));
    setWindowTitle(QString::fromLatin1(kCaption));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(kFontPixels);
    setFont(f);
    resize(kClientWidth, kClientHeight);
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks | QMainWindow::AllowNestedDocks);

    buildDocks();
    buildMenus();
    applyDesignLayout();

    outputPanel_->onPreviewSize = [this] { previewSizeChanged(); };
    outputPanel_->onWallSize = [this] { wallSizeChanged(); };
    outputPanel_->onLineWidth = [this] { lineWidthChanged(); };
    outputPanel_->onColor = [this] { colorChanged(); };
    mainPanel_->onSet = [this] { setMainFromSelection(); };
    playersPanel_->onChangeNow = [this] { engine_->changeNow(); };
    sourcesPanel_->onAutoSet = [this] { autoSetPlayers(); };
    matrixPanel_->grid().onEnter = [this] { matrixEnter(); };
    // Brings the matrix in step with the Output boxes' initial values before any profile is
    // loaded. The colour is not pushed here.
    previewSizeChanged();
    wallSizeChanged();
    lineWidthChanged();

    restoreWindowPlacement(*this, processInstanceKey(), kWindowName, kTag);
    listFonts();
}

TfDesigner::~TfDesigner()
{
    // Nothing to tell anyone when the key cannot take the placement.
    (void)saveWindowPlacement(*this, processInstanceKey(), kWindowName);
}

QDockWidget* TfDesigner::addPanel(QWidget* panel, const char* objectName, const char* caption)
{
    auto* dock = new QDockWidget(QLatin1String(caption), this);
    dock->setObjectName(QLatin1String(objectName));
    // The matrix fills its dock directly, while settings panels sit in a scroll area.
    if (panel == matrixPanel_) {
        dock->setWidget(panel);
    } else {
        // Settings panels scroll rather than squeeze their controls.
        auto* scroll = new QScrollArea(dock);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(panel);
        dock->setWidget(scroll);
    }
    return dock;
}

void TfDesigner::buildDocks()
{
    // The panels have no parent until addPanel() places them in their docks.
    outputPanel_ = new OutputPanel;
    mainPanel_ = new MainPicturePanel;
    playersPanel_ = new PlayersPanel(QString::fromStdString(folders_.fontsFolder));
    sourcesPanel_ = new SourcesPanel;
    // The matrix panel holds matrix_ and the engine by reference, so both must outlive it.
    matrixPanel_ = new MatrixPanel(matrix_, *engine_);
    // In the window's order, which the View menu follows.
    dpMain = addPanel(mainPanel_, "dpMain", "Main");
    dpOutput = addPanel(outputPanel_, "dpOutput", "OutPut");
    dpPlayers = addPanel(playersPanel_, "dpPlayers", "Players");
    dpSource = addPanel(sourcesPanel_, "dpSource", "Sources");
    dpMatrix = addPanel(matrixPanel_, "dpMatrix", "Matrix");
}

void TfDesigner::buildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("FileMenu"));
    QAction* save = file->addAction(QStringLiteral("Save"));
    save->setObjectName(QStringLiteral("Save"));
    save->setShortcut(QKeySequence::Save);
    connect(save, &QAction::triggered, this, [this] { SaveProfile(); });
    QAction* reload = file->addAction(QStringLiteral("Reload"));
    reload->setObjectName(QStringLiteral("Reload"));
    QAction* saveAndExit = file->addAction(QStringLiteral("Save and exit"));
    saveAndExit->setObjectName(QStringLiteral("SaveAndExit"));
    // The window closes only when the save succeeded, so a failed write keeps the edits on screen.
    connect(saveAndExit, &QAction::triggered, this, [this] {
        if (SaveProfile())
            close();
    });
    QAction* closeAction = file->addAction(QStringLiteral("Close"));
    closeAction->setObjectName(QStringLiteral("Close"));
    connect(closeAction, &QAction::triggered, this, [this] { close(); });
    viewMenu_ = menuBar()->addMenu(QStringLiteral("View"));
    viewMenu_->setObjectName(QStringLiteral("ViewMenu"));
}

void TfDesigner::listFonts()
{
    auto fonts = listTitleFonts(folders_.fontsFolder);
    // If listing fails, the error is logged and the list is emptied rather than left stale.
    if (!fonts) {
        logError(fonts.error());
        playersPanel_->setFontNames({});
        return;
    }
    playersPanel_->setFontNames(fonts.value());
}

void TfDesigner::applyDesignLayout()
{
    // Every dock is docked and shown. Players goes on the left with Main, Output and Sources
    // tabbed onto it, and the Matrix goes on the right. Output is raised to be the visible tab.
    for (QDockWidget* dock : {dpMain, dpOutput, dpPlayers, dpSource, dpMatrix}) {
        dock->setFloating(false);
        dock->show();
    }
    addDockWidget(Qt::LeftDockWidgetArea, dpPlayers);
    addDockWidget(Qt::RightDockWidgetArea, dpMatrix);
    tabifyDockWidget(dpPlayers, dpMain);
    tabifyDockWidget(dpPlayers, dpOutput);
    tabifyDockWidget(dpPlayers, dpSource);
    dpOutput->raise();
    resizeDocks({dpOutput, dpMatrix}, {kSettingsWidth, kMatrixWidth}, Qt::Horizontal);
}

QString TfDesigner::workFile(const char* name) const
{
    // The name is appended with no separator inserted, so the work folder must already end with
    // one.
    return QString::fromStdString(folders_.workFolder) + QLatin1String(name);
}

void TfDesigner::loadLayout()
{
    // The saved current layout wins. If it is missing, cannot be read, or fails restoreState (for
    // example a different kLayoutVersion), the design layout applies instead.
    const QString current = workFile(DockLayoutFile::kCurrent);
    if (QFileInfo::exists(current)) {
        auto state = DockLayoutFile::load(current);
        if (state && restoreState(state.value(), kLayoutVersion))
            return;
        logError(state ? "The layout file " + current.toStdString() + " does not fit this window"
                       : state.error());
    }
    applyDesignLayout();
    const QString standard = workFile(DockLayoutFile::kDefault);
    // The default layout file is written only once and is never overwritten afterwards.
    if (!QFileInfo::exists(standard)) {
        if (auto written = DockLayoutFile::save(standard, saveState(kLayoutVersion)); !written)
            logError(written.error());
    }
}

void TfDesigner::BuildViewMenu()
{
    // One entry per dock, in the docks' order. Showing and raising brings back a closed dock or
    // one hidden behind another tab.
    for (QDockWidget* dock : {dpMain, dpOutput, dpPlayers, dpSource, dpMatrix}) {
        QAction* entry = viewMenu_->addAction(dock->windowTitle());
        connect(entry, &QAction::triggered, dock, [dock] {
            dock->show();
            dock->raise();
        });
    }
}

void TfDesigner::showEvent(QShowEvent* event)
{
    // Runs only on the first show, so the layout is restored and the View menu built exactly once.
    if (!FLoaded) {
        loadLayout();
        BuildViewMenu();
        FLoaded = true;
    }
    QMainWindow::showEvent(event);
}

void TfDesigner::closeEvent(QCloseEvent* event)
{
    // The layout is saved only if it was loaded, so a window closed before its first show does not
    // overwrite the file.
    if (FLoaded) {
        if (auto written = DockLayoutFile::save(workFile(DockLayoutFile::kCurrent), saveState(kLayoutVersion));
            !written)
            logError(written.error());
    }
    // Detaching before the reset keeps SourcesPanel from holding a pointer to the freed image.
    sourcesPanel_->detach();
    image_.reset();
    QMainWindow::closeEvent(event);
}

bool TfDesigner::DoActive(const QString& Profile, bool IsRunning)
{
    (void)IsRunning; // the designer refreshes the engine itself on every save
    // The IsRunning flag is not used, and the profile file is read into memory as a whole.
    const std::string path = profileFileName(folders_.workFolder, Profile.toStdString());
    auto opened = TMemIniFile::Open(path);
    if (!opened) {
        OperatorBoxes::error(this, QString::fromStdString(opened.error()));
        return false;
    }
    // A colour the lists cannot show is a conversion error: the profile is
    // not opened, and the window keeps what it showed.
    std::vector<std::string> colourErrors = OutputPanel::colourErrors(opened.value());
    for (std::string& e : PlayersPanel::colourErrors(opened.value()))
        colourErrors.push_back(std::move(e));
    if (!colourErrors.empty()) {
        QString text = QStringLiteral("The profile %1 cannot be opened:").arg(Profile);
        for (const std::string& e : colourErrors)
            text += QLatin1Char('\n') + QString::fromStdString(e);
        OperatorBoxes::error(this, text);
        return false;
    }
    // Detaching first because the assignment below destroys the image the panel still points to.
    sourcesPanel_->detach();
    image_ = std::make_unique<TMemIniFile>(std::move(opened.value()));
    profileName_ = Profile;
    // Which wall this is: the caption names the profile.
    setWindowTitle(QString::fromLatin1(kCaption) + QLatin1String(kCaptionSeparator) + Profile);

    // Output loads first, and its callbacks size the matrix. markPlayers() then uses the Count
    // that the Players panel has just loaded.
    outputPanel_->load(*image_);
    mainPanel_->load(*image_);
    playersPanel_->load(*image_);
    sourcesPanel_->load(*image_);
    matrix_.markPlayers(*image_, playersPanel_->playersCount());
    matrixPanel_->grid().update();
    matrixPanel_->BuildSourceMenu(*image_);

    show();
    raise();
    activateWindow();
    return true;
}

bool TfDesigner::SaveProfile()
{
    // With no profile opened there is nothing to save, and the result is false.
    if (!image_)
        return false;
    outputPanel_->save(*image_);
    mainPanel_->save(*image_);
    playersPanel_->save(*image_);
    sourcesPanel_->save(*image_);
    // Players placed outside the current wall are removed from the image before it is written.
    matrix_.erasePlayersNotOnWall(*image_);

    // A first profile on a fresh machine: the profiles folder may not exist.
    std::error_code ec;
    // The error code is ignored; a folder that cannot be created shows up as the failure of
    // UpdateFile().
    std::filesystem::create_directories(std::filesystem::path(image_->FileName()).parent_path(), ec);
    if (const Status written = image_->UpdateFile(); !written) {
        OperatorBoxes::error(this, QString::fromStdString(written.error()));
        return false;
    }
    // The engine rereads its settings only after the file has been written successfully.
    engine_->refreshSettings();
    return true;
}

void TfDesigner::matrixEnter()
{
    if (!image_)
        return;
    // The matrix receives both the parsed count and the raw text of the Count box. A returned
    // error is shown after the grid has been redrawn.
    const auto error = matrix_.enterReleased(playersPanel_->playersCount(),
                                             playersPanel_->playersCountText().toStdString(), *image_);
    matrixPanel_->grid().update();
    if (error)
        OperatorBoxes::error(this, QString::fromStdString(*error));
}

void TfDesigner::autoSetPlayers()
{
    if (!image_)
        return;
    // Places the players automatically across the wall and redraws the grid.
    matrix_.autoLayout(*image_, playersPanel_->playersCount());
    matrixPanel_->grid().update();
}

void TfDesigner::setMainFromSelection()
{
    // Turns the selected cells into a main picture rectangle using the texts of the Output boxes.
    // A conversion error is shown and leaves the Main panel unchanged.
    const auto rect = mainPictureFromSelection(matrix_.selection(), outputPanel_->widthText().toStdString(),
                                               outputPanel_->columnsText().toStdString(),
                                               outputPanel_->heightText().toStdString(),
                                               outputPanel_->rowsText().toStdString());
    if (!rect) {
        OperatorBoxes::error(this, QString::fromStdString(rect.error()));
        return;
    }
    mainPanel_->apply(rect.value());
}

void TfDesigner::previewSizeChanged()
{
    matrixPanel_->setPreviewSize(previewExtent(outputPanel_->widthText().toStdString()),
                                 previewExtent(outputPanel_->heightText().toStdString()));
}

void TfDesigner::wallSizeChanged()
{
    matrixPanel_->setWallSize(wallSide(outputPanel_->columnsText().toStdString()),
                              wallSide(outputPanel_->rowsText().toStdString()));
}

void TfDesigner::lineWidthChanged()
{
    matrixPanel_->setLineWidth(gridLineWidth(outputPanel_->borderText().toStdString()));
}

// Passes the optional colour on as it is; no selection means no colour.
void TfDesigner::colorChanged() { matrixPanel_->setPreviewColor(outputPanel_->color()); }

void TfDesigner::logError(const std::string& text)
{
    // Without an installed errorLog_ handler, errors go to the event log.
    if (errorLog_)
        errorLog_(text);
    else
        WriteEventLog(text, kEventLogError);
}

} // namespace tv
