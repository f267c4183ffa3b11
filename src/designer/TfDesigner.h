#pragma once
// TfDesigner: the window in which the operator edits one profile. One is
// created hidden at program start and reused: DoActive opens a profile's own
// image and shows it, "Save" rewrites the file and asks the running engine
// to reload its settings, closing drops the image (unsaved changes are lost
// without a question). The settings sit in four dock panels ("Main",
// "OutPut", "Players", "Sources") and the wall in a fifth ("Matrix"); the
// dock layout is kept in "current.xml" (and the design layout once in
// "default.xml") in the working folder.
//
// Modeless; GUI thread only. Operator errors are modal boxes (OperatorBoxes),
// among them a profile whose colour keys are not colour names, which is not
// opened; a fonts folder or a layout file the window cannot use is written to
// the error log instead.

#include "designer/WallMatrix.h"

#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QDockWidget;
class QMenu;

namespace tv {

class DesignerEngine;
class MainPicturePanel;
class MatrixPanel;
class OutputPanel;
class PlayersPanel;
class SourcesPanel;
class TMemIniFile;

// Where the designer finds and puts its files.
struct DesignerFolders {
    // The working folder with "Profiles/" and the layout files, ending in
    // "/"; empty for the process's current directory.
    std::string workFolder;
    // The title fonts folder, ending in "/".
    std::string fontsFolder;

    // The current directory and the program folder's "Fonts/".
    static DesignerFolders standard();
};

class TfDesigner : public QMainWindow {
public:
    // The window name of the placement values.
    static constexpr const char* kWindowName = "fDesigner";
    static constexpr int kTag = 15;
    // The caption; with a profile open it goes on with the separator and the
    // profile's name ("Designer - news").
    static constexpr const char* kCaption = "Designer";
    static constexpr const char* kCaptionSeparator = " - ";

    // The designer over the engine the program gives it (the running
    // program's, or none).
    TfDesigner(std::unique_ptr<DesignerEngine> engine, DesignerFolders folders, QWidget* parent = nullptr);
    ~TfDesigner() override;

    // Opens the profile named Profile ("Profiles/" + Profile + ".ini" in the
    // working folder; a missing file gives a new profile) and shows the
    // window. IsRunning changes nothing. False (after an error box) when the
    // file exists but cannot be read or a colour key is not a colour name;
    // the window is then left as it was.
    bool DoActive(const QString& Profile, bool IsRunning);
    // Writes the controls into the image, erases the players no longer on
    // the wall, rewrites the file and asks the engine to refresh. False
    // (after an error box) when the file cannot be written; the window then
    // stays open with its values.
    bool SaveProfile();

    // Error lines for the log (default: the event log).
    void setErrorLog(std::function<void(const std::string&)> log) { errorLog_ = std::move(log); }

    // The opened profile's image (none while the window is closed).
    const TMemIniFile* profileImage() const { return image_.get(); }
    const QString& profileName() const { return profileName_; }
    WallMatrix& matrix() { return matrix_; }
    MatrixPanel& matrixPanel() { return *matrixPanel_; }
    const DesignerFolders& folders() const { return folders_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildDocks();
    void buildMenus();
    void listFonts();
    QDockWidget* addPanel(QWidget* panel, const char* objectName, const char* caption);
    void applyDesignLayout();
    void loadLayout();
    void BuildViewMenu();
    QString workFile(const char* name) const;

    // Handlers of the controls that need more than one panel.
    void matrixEnter();
    void autoSetPlayers();
    void setMainFromSelection();
    void previewSizeChanged();
    void wallSizeChanged();
    void lineWidthChanged();
    void colorChanged();
    void logError(const std::string& text);

    std::unique_ptr<DesignerEngine> engine_;
    DesignerFolders folders_;
    std::unique_ptr<TMemIniFile> image_;
    QString profileName_;
    WallMatrix matrix_;
    bool FLoaded = false;
    std::function<void(const std::string&)> errorLog_;

    OutputPanel* outputPanel_ = nullptr;
    MainPicturePanel* mainPanel_ = nullptr;
    PlayersPanel* playersPanel_ = nullptr;
    SourcesPanel* sourcesPanel_ = nullptr;
    MatrixPanel* matrixPanel_ = nullptr;
    QDockWidget* dpMain = nullptr;
    QDockWidget* dpOutput = nullptr;
    QDockWidget* dpPlayers = nullptr;
    QDockWidget* dpSource = nullptr;
    QDockWidget* dpMatrix = nullptr;
    QMenu* viewMenu_ = nullptr;
};

} // namespace tv
