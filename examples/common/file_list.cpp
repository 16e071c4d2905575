/*
 * Lists the plain files of one folder and searches the list by prefix. Each setter for folder,
 * mask or writability stores its value and runs Refresh, which filters and sorts the names as
 * encoded bytes, fills the items and emits Listed. FindPrefix builds its lower-case index from
 * those items only when a search needs it, so Refresh has to empty the index after filling the
 * list.
 */
#include "file_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>

#include <algorithm>
#include <vector>

KVQtFileList::KVQtFileList(QWidget *parent) : QListWidget(parent) {
  // Sorting is done here by bytes; the widget's own sort would follow the locale.
  setSortingEnabled(false);
  SetSelection(Single);
}

void KVQtFileList::SetFolder(const QString &newFolder) {
  folder = newFolder.isEmpty() ? QStringLiteral(".") : newFolder;
  Refresh();
}

void KVQtFileList::SetMask(const QString &newMask) {
  mask = newMask;
  Refresh();
}

void KVQtFileList::SetWritableOnly(bool newWritableOnly) {
  writableOnly = newWritableOnly;
  Refresh();
}

void KVQtFileList::SetSelection(Selection selection) {
  switch (selection) {
    case Single: setSelectionMode(QAbstractItemView::SingleSelection); break;
    case Extended: setSelectionMode(QAbstractItemView::ExtendedSelection); break;
    case Toggle: setSelectionMode(QAbstractItemView::MultiSelection); break;
  }
}

void KVQtFileList::Refresh() {
  clear();
  const QByteArray maskBytes = QFile::encodeName(mask);
  // QDir's own name filters follow other rules (`*.*` would need a dot), so it only lists.
  const QFileInfoList infos = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot,
                                                        QDir::Unsorted);
  std::vector<QByteArray> names;
  for (const QFileInfo &info : infos) {
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.startsWith('.') || !info.isFile()) continue;
    if (writableOnly && !info.isWritable()) continue;
    if (Matches(maskBytes, name)) names.push_back(name);
  }
  // Byte order puts ASCII capitals before small letters: "A.zip", "README", "a.zip".
  std::sort(names.begin(), names.end());
  for (const QByteArray &name : names) addItem(QFile::decodeName(name));
  // FindPrefix rebuilds when the sizes differ; without this line a new listing of the same length
  // would be searched through the old names.
  prefixIndex.clear();
  emit Listed();
}

QByteArray KVQtFileList::NameBytes(int row) const {
  const QListWidgetItem *entry = item(row);
  return entry ? QFile::encodeName(entry->text()) : QByteArray();
}

QStringList KVQtFileList::SelectedNames() const {
  QStringList names;
  for (const int row : SelectedRows()) names << item(row)->text();
  return names;
}

std::vector<int> KVQtFileList::SelectedRows() const {
  std::vector<int> rows;
  if (selectionModel() == nullptr) return rows;
  for (const QItemSelectionRange &range : selectionModel()->selection())
    for (int row = range.top(); row <= range.bottom(); ++row)
      if (range.parent() == rootIndex() && row < count()) rows.push_back(row);
  // Ranges need not come in row order, and std::unique drops only neighbouring duplicates, so the
  // sort must come first.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

int KVQtFileList::FindPrefix(const QString &prefix, int start) const {
  if (prefixIndex.size() != static_cast<size_t>(count())) {
    prefixIndex.clear();
    prefixIndex.reserve(static_cast<size_t>(count()));
    for (int row = 0; row < count(); ++row) prefixIndex.emplace_back(NameBytes(row).toLower(), row);
    std::sort(prefixIndex.begin(), prefixIndex.end());
  }
  // The names that begin with `wanted` lie together from its place in the sorted index on.
  const QByteArray wanted = QFile::encodeName(prefix).toLower();
  // Rows start at 0, so the row -1 sorts before each entry with the same name and none is skipped.
  auto at = std::lower_bound(prefixIndex.begin(), prefixIndex.end(), std::make_pair(wanted, -1));
  int first = -1;
  for (; at != prefixIndex.end() && at->first.startsWith(wanted); ++at) {
    ++prefixItemsExamined;
    // The index is in name order, not row order, so the whole run is searched for the smallest
    // row. With "AB.txt", "ab" and "abc" in rows 0 to 2, the prefix "ab" meets row 1 first, then
    // 0.
    if (at->second >= std::max(start, 0) && (first < 0 || at->second < first)) first = at->second;
  }
  return first;
}

bool KVQtFileList::Matches(const QByteArray &mask, const QByteArray &name) {
  if (mask == "*.*") return true;
  // Iterative match with one backtrack point, the last `*` seen.
  qsizetype m = 0, n = 0, starM = -1, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
      ++m;
      ++n;
    } else if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM >= 0) {
      // The last star takes one more byte and the mask resumes behind it.
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}
