// SPDX-License-Identifier: GPL-3.0-or-later
// The chooser of the save dialog: a file dialog that takes the name field as
// the literal name of a file in the folder shown. The sender proposes that
// name, so nothing in it may be read as a path trick: no "~user", no quoted
// lists, no completion picking another file.
#pragma once
#include <QFileDialog>
#include <QString>

class SaveChooser : public QFileDialog {
public:
    SaveChooser(QWidget *parent, const QString &caption);

    // Shows name in the name field exactly as it stands.
    void SetName(const QString &name);
    // Every entry goes to the folder shown: the proposed name, even where a
    // folder of that name is there, is saved here and not entered, and the
    // button says so.
    void SetSaveAll(bool on);
    // After an accepted run: the folder shown when the user saved, and the
    // path the name field gives in it.
    const QString &ChosenFolder() const { return chosenFolder; }
    const QString &ChosenPath() const { return chosenPath; }

    void accept() override;

private:
    void KeepSaveLabel();

    bool saveAll = false;
    QString chosenFolder;
    QString chosenPath;
    QString proposed;  // the name field's text after entering a typed folder
};

// True when path, every symbolic link resolved, lies inside folder (a link
// that leads nowhere counts as outside).
bool LiesInside(const QString &path, const QString &folder);
