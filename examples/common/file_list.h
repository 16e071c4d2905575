// KVQtFileList: a list box of the files of one folder whose bare names match a mask.
//
// The mask holds `*` and `?` and is matched against the whole bare name with case, as the
// shell matches; `*.*` matches every name, with or without a dot. Only ordinary files are
// listed: no folders, no names beginning with a dot (hidden), and with WritableOnly also no
// read-only files. Items are sorted by the bytes of their names, so a listing is stable.
// A folder that cannot be read lists nothing.
#ifndef KVQT_FILE_LIST_H
#define KVQT_FILE_LIST_H

#include <QByteArray>
#include <QListWidget>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class KVQtFileList : public QListWidget {
  Q_OBJECT

 public:
  enum Selection {
    Single,    // one item at most
    Extended,  // Shift and Ctrl extend the selection
    Toggle,    // every click toggles the item it hits
  };

  explicit KVQtFileList(QWidget *parent = nullptr);

  // Folder ("." by default) and mask ("*.*" by default); each change lists again.
  void SetFolder(const QString &folder);
  QString Folder() const { return folder; }
  void SetMask(const QString &mask);
  QString Mask() const { return mask; }
  void SetWritableOnly(bool writableOnly);
  void SetSelection(Selection selection);

  // Lists the folder again; the selection is dropped.
  void Refresh();

  // The bare name of item `row` as the bytes the file system holds; empty when out of range.
  QByteArray NameBytes(int row) const;
  // The bare names of the selected items, in list order.
  QStringList SelectedNames() const;
  // The rows of the selected items, in list order, taken from the selection's ranges (asking
  // each item would walk every range once per item).
  std::vector<int> SelectedRows() const;
  // The first item at or after `start` whose text begins with `prefix`, ignoring ASCII case;
  // -1 when none. The names of the last listing are kept sorted without case for this, so a
  // search looks at the items that begin with `prefix` only, not at every item before them.
  int FindPrefix(const QString &prefix, int start = 0) const;
  // How many items FindPrefix has looked at since the list was made, for tests.
  long PrefixItemsExamined() const { return prefixItemsExamined; }

  // True when `name` matches `mask` by the rule above.
  static bool Matches(const QByteArray &mask, const QByteArray &name);

 signals:
  // Emitted after every listing.
  void Listed();

 private:
  QString folder = QStringLiteral(".");
  QString mask = QStringLiteral("*.*");
  bool writableOnly = false;
  // The listed names in ASCII lower case with their rows, sorted; made again when the number
  // of items no longer fits (items added or taken by others than Refresh).
  mutable std::vector<std::pair<QByteArray, int>> prefixIndex;
  mutable long prefixItemsExamined = 0;
};

#endif  // KVQT_FILE_LIST_H
