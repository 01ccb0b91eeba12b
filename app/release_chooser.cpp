/*
 * Shows a non-modal list of releases for one disc and reports the user's pick together with the
 * ticket it was asked under. `ask` fills and shows the dialog, `done` emits `chosen` with the row
 * or -1, and `withdraw` hides an open question without emitting. `answered_` keeps each question
 * to at most one outcome.
 */
#include "release_chooser.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "app/resources/string_table.h"

using tonvale::lookup::Release;

namespace {

QString tableText(int id) {
    return QString::fromStdString(strings::text(id));
}

}  // namespace

QString releaseRowText(const Release& release) {
    QStringList facts;
    // Empty fields are left out, so a release with only a country shows that country alone.
    for (const std::string* fact :
         {&release.date, &release.country, &release.format, &release.barcode}) {
        if (!fact->empty()) {
            facts << QString::fromStdString(*fact);
        }
    }
    // The disc position is added only for releases of more than one disc.
    if (release.mediumCount > 1) {
        facts
            << tableText(strings::IDS_DISC_OF).arg(release.mediumPosition).arg(release.mediumCount);
    }
    QString row = QString::fromStdString(release.title);
    if (!release.artist.empty()) {
        // The dash appears only after a title, so a release without one starts with its artist.
        row += (row.isEmpty() ? "" : " \u2013 ") + QString::fromStdString(release.artist);
    }
    if (!facts.isEmpty()) {
        // Title A, artist B, date 2001 and format CD give "A – B  (2001, CD)".
        row += (row.isEmpty() ? "" : "  ") + ("(" + facts.join(", ") + ")");
    }
    return row;
}

ReleaseChooserDialog::ReleaseChooserDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tableText(strings::IDS_CHOOSE_RELEASE));
    setModal(false);
    prompt_ = new QLabel(tableText(strings::IDS_CHOOSE_RELEASE_PROMPT), this);
    prompt_->setWordWrap(true);
    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    const QFontMetrics metrics(list_->font());
    // Room for about 70 average characters across and six lines down.
    list_->setMinimumSize(metrics.averageCharWidth() * 70, metrics.lineSpacing() * 6);
    prompt_->setBuddy(list_);

    auto* buttons = new QDialogButtonBox(this);
    take_ = buttons->addButton(tableText(strings::IDS_TAKE_RELEASE), QDialogButtonBox::AcceptRole);
    keep_ =
        buttons->addButton(tableText(strings::IDS_KEEP_DISC_TEXT), QDialogButtonBox::RejectRole);
    // Enter in the list takes the selected release: the list leaves the key
    // to the dialog, which presses its default button.
    take_->setDefault(true);
    keep_->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A double click takes the row clicked.
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { accept(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt_);
    layout->addWidget(list_);
    layout->addWidget(buttons);
}

void ReleaseChooserDialog::ask(uint64_t ticket, const std::string& discId,
                               const std::vector<Release>& releases) {
    // A hidden dialog or an answered question needs nothing withdrawn.
    if (!answered_ && isVisible()) {
        // Never two questions at once; the one replaced goes unanswered.
        withdraw(ticket_);
    }
    ticket_ = ticket;
    answered_ = false;
    discId_ = discId;
    // Kept so that `done` can check the chosen row against the releases shown.
    releases_ = releases;
    list_->clear();
    for (const Release& release : releases_) {
        list_->addItem(releaseRowText(release));
    }
    // With an empty list no row becomes current, and accepting then reports -1.
    list_->setCurrentRow(0);
    show();
    raise();
    activateWindow();
    list_->setFocus(Qt::OtherFocusReason);
}

void ReleaseChooserDialog::withdraw(uint64_t ticket) {
    // A ticket other than the current one does nothing.
    if (ticket != ticket_ || answered_) {
        return;
    }
    answered_ = true;
    // `answered_` is already set, so a `done` reached during the hide emits nothing.
    withdrawing_ = true;
    hide();
    withdrawing_ = false;
}

void ReleaseChooserDialog::done(int result) {
    QDialog::done(result);
    // QDialog::done runs first and hides the dialog; the signal then goes out at most once per
    // question.
    if (answered_ || withdrawing_) {
        return;
    }
    answered_ = true;
    const int row = list_->currentRow();
    const bool taken =
        result == QDialog::Accepted && row >= 0 && static_cast<size_t>(row) < releases_.size();
    emit chosen(ticket_, taken ? row : -1);
}

void ReleaseChooserDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The list takes the focus each time the dialog appears, so the arrow keys and Enter act on it
    // at once.
    list_->setFocus(Qt::OtherFocusReason);
}
