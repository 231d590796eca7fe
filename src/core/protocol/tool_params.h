#pragma once
// The parameters of one tool call: names as the model wrote them (letter case
// kept, looked up exactly) mapped to their text values, in the order in which
// they first appeared. Setting a name that is already present replaces its
// value in place, so a later parameter of the same name wins while the order
// of first appearance is kept.
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace zelo::protocol {

class ToolParams {
 public:
  using Entry = std::pair<QString, QString>;

  ToolParams() = default;
  ToolParams(std::initializer_list<Entry> entries);

  bool contains(const QString& name) const;
  // The value, or nothing when the name is absent.
  std::optional<QString> get(const QString& name) const;
  // The value, or `fallback` when the name is absent.
  QString value(const QString& name, const QString& fallback = QString()) const;
  void set(const QString& name, const QString& value);
  bool remove(const QString& name);

  QStringList keys() const;
  std::size_t size() const { return _entries.size(); }
  bool empty() const { return _entries.empty(); }
  std::vector<Entry>::const_iterator begin() const { return _entries.begin(); }
  std::vector<Entry>::const_iterator end() const { return _entries.end(); }

  bool operator==(const ToolParams& other) const { return _entries == other._entries; }
  bool operator!=(const ToolParams& other) const { return !(*this == other); }

 private:
  std::vector<Entry> _entries;
};

}  // namespace zelo::protocol
