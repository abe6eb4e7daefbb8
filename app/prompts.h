#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace ionlog::app {

// What the save dialog SDDBA is asked and answers; type is the 1-based filter index.
struct SaveRequest {
  QString title;
  QStringList filters;  // Qt name filters, e.g. "DBF files (*.dbf)"
  int type = 1;
  QString folder;
  QString fileName;
};

// What "Очистить блокнот" is told to do.
enum class NotebookClearChoice { kDownloadThenClear, kClearAnyway, kCancel };

struct SaveChoice {
  QString path;
  int type = 1;
};

// The window's modal questions and file dialogs. Tests replace them so that nothing blocks.
struct Prompts {
  // "Delete record?" before the grid deletes a row; true for OK.
  std::function<bool(QWidget* parent)> confirmDelete;
  // "Удалить все N записей таблицы NAME?" before Clear empties the table; true for Yes (No is
  // the default button).
  std::function<bool(QWidget* parent, qint64 rows, const QString& table)> confirmClearTable;
  // Before the meter's notebook is cleared: download it first (the default), clear it anyway,
  // or leave it.
  std::function<NotebookClearChoice(QWidget* parent)> askNotebookClear;
  // Strict mode: why the change is made (what: the change, for the question); nothing when
  // cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& what)> askReason;
  // A message box with an OK button under the application's title.
  std::function<void(QWidget* parent, const QString& text)> message;
  // The same with a smaller text under the message (the informative text).
  std::function<void(QWidget* parent, const QString& text, const QString& details)>
      detailedMessage;
  // ODDBA: an existing ".dbf" file, or nothing when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& folder)> openFile;
  // SDDBA: the chosen path and type, or nothing when cancelled.
  std::function<std::optional<SaveChoice>(QWidget* parent, const SaveRequest& request)> saveFile;
  // Asks the application to quit once control is back in the event loop.
  std::function<void()> quit;

  static Prompts Interactive();
};

}  // namespace ionlog::app
