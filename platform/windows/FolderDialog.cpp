/*
 * Builds the folder dialog from Qt widgets over a FolderBrowser, and shows it as a modal step that
 * tests or scripted answers can drive. The browser holds all the navigation state. Each widget
 * signal calls one browser method, then Refill redraws the path field, folder list, Up button,
 * side-bar mark and notice from the browser. The window also implements FolderDialogView, whose
 * methods act through the same widgets and signals a user would use. SelectFolder takes a queued
 * test user first, else a ModalAnswers turn, and shows the window only for a queued user or a User
 * plan; every folder it returns passes Returned.
 */
#include "platform/windows/FolderDialog.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <deque>

#include "platform/app/Application.h"
#include "platform/app/EventLoops.h"
#include "platform/windows/FolderBrowser.h"
#include "platform/mac/MacPaths.h"
#include "platform/windows/ModalTurn.h"
#include "platform/windows/WindowImpl.h"

namespace platform {

namespace {

// A function-local static, built on first use. It is a first-in, first-out queue, and SelectFolder
// takes one user from it per show.
std::deque<std::function<void(FolderDialogView&)>>& Users() {
    static std::deque<std::function<void(FolderDialogView&)>> users;
    return users;
}

// The path field and the new folder's name: Return acts on the text and stays in the dialog;
// Escape, where the field has its own use for it, leaves the field instead of the dialog.
class PathEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    // Set only on the fields that need them. When one is unset, QLineEdit handles the key as
    // usual, so the dialog still sees it.
    std::function<void()> onReturn;
    std::function<void()> onEscape;

protected:
    // Keypad Enter counts as Return. Accepting the event stops QDialog from also acting on it:
    // Return would press the default button, and Escape would reject the dialog.
    void keyPressEvent(QKeyEvent* e) override {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && onReturn) {
            onReturn();
            e->accept();
            return;
        }
        if (e->key() == Qt::Key_Escape && onEscape) {
            onEscape();
            e->accept();
            return;
        }
        QLineEdit::keyPressEvent(e);
    }
};

// One object is both the real dialog and the view handed to test users, so a test drives the very
// widgets a user would.
class FolderDialogWindow : public QDialog, public FolderDialogView {
public:
    FolderDialogWindow(const FolderDialogOptions& options, const std::string& start)
        : QDialog(nullptr), browser_(start) {
        setObjectName("FolderDialog");
        setWindowTitle(ToQ(options.title));
        setFont(DesignFont(0, font()));
        // No close box, as every window here; a close request all the same is Cancel (QDialog's own).
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        resize(560, 360);

        places_ = new QListWidget(this);
        places_->setObjectName("Places");
        places_->setFixedWidth(150);
        // The places are read once, at construction, and the side bar is not rebuilt later.
        for (const auto& p : browser_.Places()) {
            auto* item = new QListWidgetItem(ToQ(p.label), places_);
            // The place's mac path is kept in UserRole, so a click goes to the path, not the
            // label.
            item->setData(Qt::UserRole, ToQ(p.macPath));
        }
        up_ = new QToolButton(this);
        up_->setObjectName("Up");
        up_->setText(QStringLiteral("\u25B2"));
        up_->setToolTip("Enclosing Folder");
        where_ = new PathEdit(this);
        where_->setObjectName("Where");
        folders_ = new QListWidget(this);
        folders_->setObjectName("Folders");
        // The new folder's name, shown once New Folder is pressed.
        newName_ = new PathEdit(this);
        newName_->setObjectName("NewFolderName");
        newName_->setPlaceholderText("Name of the new folder");
        newName_->hide();
        // Why the last step was refused; empty otherwise.
        notice_ = new QLabel(this);
        notice_->setObjectName("Notice");
        notice_->setWordWrap(true);
        notice_->setStyleSheet("color: #a00000;");
        notice_->hide();
        newFolder_ = new QPushButton("New Folder", this);
        newFolder_->setObjectName("NewFolderBtn");
        // Auto-default is off on every button and only Choose is the default, so Return outside
        // the two path fields presses Choose.
        newFolder_->setAutoDefault(false);
        cancel_ = new QPushButton(ToQ(options.cancelCaption.empty() ? "Cancel" : options.cancelCaption), this);
        cancel_->setObjectName("CancelBtn");
        cancel_->setAutoDefault(false);
        action_ = new QPushButton(ToQ(options.actionCaption.empty() ? "Choose" : options.actionCaption), this);
        action_->setObjectName("ActionBtn");
        action_->setAutoDefault(false);
        action_->setDefault(true);

        auto* pathRow = new QHBoxLayout;
        pathRow->addWidget(up_);
        pathRow->addWidget(where_, 1);
        auto* right = new QVBoxLayout;
        right->addLayout(pathRow);
        right->addWidget(folders_, 1);
        right->addWidget(newName_);
        right->addWidget(notice_);
        auto* body = new QHBoxLayout;
        body->addWidget(places_);
        body->addLayout(right, 1);
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(newFolder_);
        buttons->addStretch(1);
        buttons->addWidget(cancel_);
        buttons->addWidget(action_);
        auto* all = new QVBoxLayout(this);
        all->addLayout(body, 1);
        all->addLayout(buttons);

        // Refill runs after every move, successful or not, so a refused move shows its reason
        // while the list stays on the folder it showed.
        QObject::connect(places_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
            browser_.GoTo(FromQ(item->data(Qt::UserRole).toString()));
            Refill();
        });
        QObject::connect(folders_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
            browser_.Open(FromQ(item->text()));
            Refill();
        });
        QObject::connect(up_, &QToolButton::clicked, this, [this] {
            browser_.Up();
            Refill();
        });
        where_->onReturn = [this] { GoToTyped(); };
        QObject::connect(newFolder_, &QPushButton::clicked, this, [this] {
            // A name typed before, and refused, stays to be mended.
            if (newName_->isHidden()) {
                newName_->setText("untitled folder");
                newName_->show();
            }
            newName_->setFocus();
            newName_->selectAll();
        });
        // A refused name beeps and leaves the field open with the name in it. On success the field
        // closes, the list is refilled, and the new folder is selected by name, so Choose would
        // pick it.
        newName_->onReturn = [this] {
            const std::string name = FromQ(newName_->text());
            if (!browser_.MakeFolder(name)) {
                QApplication::beep();
                ShowNotice();
                return;
            }
            newName_->hide();
            Refill();
            if (QListWidgetItem* made = Item(folders_, name)) {
                folders_->setCurrentItem(made);
                made->setSelected(true);
            }
        };
        // Closing the name field only re-shows the notice from the browser's last step, which may
        // clear a refusal about the name.
        newName_->onEscape = [this] {
            newName_->hide();
            ShowNotice();
        };
        QObject::connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
        QObject::connect(action_, &QPushButton::clicked, this, [this] {
            // A path typed but not yet gone to is where the user means: it is gone to first.
            if (where_->isModified() && FromQ(where_->text()) != browser_.Current() && !GoToTyped()) return;
            // A folder that leads out of the emulated Mac is not picked: the line says why.
            if (!browser_.CanPick(SelectedName())) {
                QApplication::beep();
                ShowNotice();
                return;
            }
            // Ends the dialog as accepted, which emits finished and so ends SelectFolder's loop.
            accept();
        });
        Refill();
    }

    // The pick: the folder selected in the list, else the folder shown.
    std::string Picked() const { return browser_.Pick(SelectedName()); }

    std::string Title() const override { return FromQ(windowTitle()); }
    std::string Where() const override { return browser_.Current(); }
    std::string PathText() const override { return FromQ(where_->text()); }
    // Empty while the name field is hidden, even if text remains in it.
    std::string NewFolderText() const override { return newName_->isHidden() ? std::string() : FromQ(newName_->text()); }
    std::vector<std::string> Places() const override { return Texts(places_); }
    std::vector<std::string> Folders() const override { return Texts(folders_); }
    std::string ActionCaption() const override { return FromQ(action_->text()); }
    std::string CancelCaption() const override { return FromQ(cancel_->text()); }
    bool ClickPlace(const std::string& label) override {
        QListWidgetItem* item = Item(places_, label);
        if (!item) return false;
        places_->setCurrentItem(item);
        // Emitting the signal runs the same handler a real click would run.
        emit places_->itemClicked(item);
        return true;
    }
    bool OpenFolder(const std::string& name) override {
        QListWidgetItem* item = Item(folders_, name);
        if (!item) return false;
        folders_->setCurrentItem(item);
        emit folders_->itemDoubleClicked(item);
        return true;
    }
    bool SelectItem(const std::string& name) override {
        QListWidgetItem* item = Item(folders_, name);
        if (!item) return false;
        folders_->setCurrentItem(item);
        item->setSelected(true);
        return true;
    }
    void EditPath(const std::string& text) override {
        where_->setFocus();
        where_->selectAll();
        // insert, unlike setText, marks the field as modified, which the Choose handler tests.
        where_->insert(ToQ(text));   // as typed: the field counts as edited
    }
    void TypePath(const std::string& text) override {
        EditPath(text);
        // The key press goes through PathEdit::keyPressEvent, and from there to onReturn and
        // GoToTyped.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(where_, &press);
    }
    bool NewFolder(const std::string& name) override {
        if (!newFolder_->isEnabled()) return false;
        newFolder_->click();
        newName_->setText(ToQ(name));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(newName_, &press);
        // True only when the field has closed and the browser reports no problem. Both hold only
        // after MakeFolder succeeded.
        return newName_->isHidden() && browser_.Problem().empty();
    }
    std::string Notice() const override { return notice_->isHidden() ? std::string() : FromQ(notice_->text()); }
    bool Up() override {
        if (!up_->isEnabled()) return false;
        up_->click();
        return true;
    }
    void PressAction() override { action_->click(); }
    void PressCancel() override { cancel_->click(); }
    // grab renders the dialog into an image. The path is a host path, not a mac path.
    bool Screenshot(const std::string& hostPngPath) override { return grab().save(ToQ(hostPngPath), "PNG"); }

private:
    static std::vector<std::string> Texts(const QListWidget* list) {
        std::vector<std::string> out;
        for (int i = 0; i < list->count(); ++i) out.push_back(FromQ(list->item(i)->text()));
        return out;
    }
    // Returns the first item whose text matches exactly, or null.
    static QListWidgetItem* Item(QListWidget* list, const std::string& text) {
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text() == ToQ(text)) return list->item(i);
        return nullptr;
    }
    std::string SelectedName() const {
        QListWidgetItem* item = folders_->currentItem();
        // Counts only an item that is both current and selected. Refill clears the current item,
        // so right after a move nothing is picked from the list and Pick means the folder shown.
        return item && item->isSelected() ? FromQ(item->text()) : std::string();
    }
    // Goes to the path typed in the path field. Refused, the line says why and the typing stays
    // in the field, to be mended; the list stays on the folder it showed.
    bool GoToTyped() {
        if (browser_.GoTo(FromQ(where_->text()))) {
            Refill();
            return true;
        }
        QApplication::beep();
        ShowNotice();
        where_->setFocus();
        return false;
    }
    void ShowNotice() {
        notice_->setText(ToQ(browser_.Problem()));
        // The notice line is hidden whenever the browser's problem is empty.
        notice_->setVisible(!browser_.Problem().empty());
    }
    void Refill() {
        ShowNotice();
        // setText also clears the modified flag, so after a refill the path field counts as
        // unedited.
        where_->setText(ToQ(browser_.Current()));
        up_->setEnabled(browser_.Current() != "/");
        folders_->clear();
        for (const std::string& name : browser_.Folders()) folders_->addItem(ToQ(name));
        // No folder is selected right after a move.
        folders_->setCurrentItem(nullptr);
        // The side bar marks the place shown, if it is one.
        places_->clearSelection();
        // Both sides end in "/", so a place is marked only when it is exactly the folder shown.
        for (int i = 0; i < places_->count(); ++i)
            if (FromQ(places_->item(i)->data(Qt::UserRole).toString()) == browser_.Current())
                places_->item(i)->setSelected(true);
    }

    FolderBrowser browser_;
    // The widgets are created with this dialog as their Qt parent and are deleted along with it.
    QListWidget* places_;
    QToolButton* up_;
    PathEdit* where_;
    QListWidget* folders_;
    PathEdit* newName_;
    QLabel* notice_;
    QPushButton* newFolder_;
    QPushButton* cancel_;
    QPushButton* action_;
};

}  // namespace

namespace {
// Every folder the dialog hands back passes this last: a pick that would lead out of the emulated
// root (a link changed under the dialog, a script's answer) is refused as a cancel, and noted.
FileItemRef Returned(const std::string& macPath) {
    // An empty path means nothing was picked.
    if (macPath.empty()) return nullptr;
    if (!FolderBrowser::InsideRoot(macPath)) {
        ModalAnswers::Note("  refused " + macPath + ": it leads outside the emulated root");
        return nullptr;
    }
    // Only a path that passed the root check becomes a FileItem.
    return FileItem::FromPath(macPath);
}
}  // namespace

void QueueFolderDialogUser(std::function<void(FolderDialogView&)> user) { Users().push_back(std::move(user)); }
void ClearFolderDialogUsers() { Users().clear(); }

FileItemRef SelectFolder(const FolderDialogOptions& options) {
    // No dialog is shown once a quit has been requested.
    if (Application::QuitRequested()) return nullptr;
    std::function<void(FolderDialogView&)> user;
    if (!Users().empty()) {
        // A queued test user is taken before ModalAnswers is consulted.
        user = std::move(Users().front());
        Users().pop_front();
    } else {
        ModalAnswers::FolderTurn turn = ModalAnswers::NextForFolder(options);
        switch (turn.plan) {
        case ModalAnswers::Plan::Fail:
            throw ModalUnanswered("no answer for the folder dialog \"" + options.title + "\"");
        case ModalAnswers::Plan::Quit:
            // Asks the application to quit and returns no folder.
            Application::Quit(3);
            return nullptr;
        case ModalAnswers::Plan::Answer:
            if (turn.cancelled) return nullptr;
            // The initial folder, when used as the answer, is checked like any other pick.
            if (turn.useInitial) return options.initialFolder ? Returned(options.initialFolder->Path()) : nullptr;
            return Returned(turn.macPath);
        case ModalAnswers::Plan::User: break;
        }
    }

    // Without an initial folder the start is empty, and the browser opens at the Applications
    // folder.
    FolderDialogWindow dialog(options, options.initialFolder ? options.initialFolder->Path() : std::string());
    dialog.setWindowModality(Qt::ApplicationModal);

    // Our own loop, so that a quit ends the dialog like any modal show.
    QEventLoop loop;
    // finished is emitted on both accept and reject, so either one ends the loop.
    QObject::connect(&dialog, &QDialog::finished, &loop, [&loop] { loop.exit(0); });
    // open() shows the dialog and returns at once, leaving the waiting to the loop below.
    dialog.open();
    if (user)
        QTimer::singleShot(0, &dialog, [&dialog, &user] {
            EventLoops::Guarded([&] {
                user(dialog);
                // A user that leaves the dialog showing has it rejected, so the loop can end, and
                // the show then fails with ModalUnanswered.
                if (dialog.isVisible()) {
                    dialog.reject();
                    throw ModalUnanswered("the folder dialog was left open");
                }
            });
        });
    EventLoops::Push(&loop);
    // exec runs only while the dialog is still shown. A dialog that has already finished would not
    // emit finished again, and the loop would never end.
    if (dialog.isVisible()) loop.exec();
    EventLoops::Pop(&loop);
    // A quit requested during the dialog turns even an accepted dialog into a cancel.
    const bool accepted = dialog.result() == QDialog::Accepted && !Application::QuitRequested();
    dialog.hide();
    // Runs after the dialog is hidden, so an error raised inside the loop surfaces only once the
    // dialog is off screen.
    EventLoops::RethrowParked();
    if (!accepted) {
        ModalAnswers::Note("  cancelled");
        return nullptr;
    }
    // The pick is read after hiding, while the widgets still exist.
    const std::string mac = dialog.Picked();
    ModalAnswers::Note("  picked " + mac);
    return Returned(mac);
}

}  // namespace platform
