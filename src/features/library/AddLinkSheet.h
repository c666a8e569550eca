#pragma once
// The sheet that saves a web article from a typed or pasted link.
#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class ArticleFetching;
class BusyIndicator;
class LibraryCoordinating;
class QLabel;
class QLineEdit;
class QPushButton;
class StyledButton;

class AddLinkSheet : public QDialog {
    Q_OBJECT
public:
    // Opened window-modal over `parent`; `onAdded` runs after a successful import, before the
    // sheet closes.
    AddLinkSheet(LibraryCoordinating& coordinator, std::function<void()> onAdded, QWidget* parent);
    ~AddLinkSheet() override;

    // Builds the fetcher of one import; a new session each time unless replaced.
    std::function<std::unique_ptr<ArticleFetching>()> makeFetcher;

    QString link() const;
    bool isAdding() const { return m_adding; }
    const std::optional<QString>& error() const { return m_error; }

    // Starts the import unless one is running.
    void add();
    // Closing is refused while an import runs.
    void reject() override;

private:
    QCoro::Task<> runImport(QString link);
    void updateControls();

    LibraryCoordinating& m_coordinator;
    std::function<void()> m_onAdded;
    bool m_adding = false;
    // The control the focus goes back to when adding ends, and where it went meanwhile.
    QPointer<QWidget> m_refocus;
    QPointer<QWidget> m_focusWhileAdding;
    std::optional<QString> m_error;
    QLineEdit* m_field = nullptr;
    QLabel* m_errorLabel = nullptr;
    BusyIndicator* m_busy = nullptr;
    QPushButton* m_cancel = nullptr;
    StyledButton* m_add = nullptr;
};
