#pragma once
// The window's controls as plain data. The core changes them; the Qt front end shows
// them and turns the operator's actions into handler calls. Every change that a view
// must follow bumps the control's revision, so the front end redraws only what changed.
#include <cstdint>
#include <string>
#include <vector>

namespace kelvix {

struct Button {
  std::string Caption;
  bool Enabled = true;
};

struct CheckBox {
  std::string Caption;
  int Value = 0;  // 0 unchecked, 1 checked, 2 grey
};

struct TextBox {
  std::string Text;
};

struct Label {
  std::string Caption;
  bool Visible = true;
};

struct WindowTimer {
  bool Enabled = false;
  int IntervalMs = 50;
};

struct TreeNode {
  std::string Key;
  std::string Text;
  std::string Tag;
  int Parent = 0;  // index of the parent node, 0 for the root
  bool Expanded = false;
};

// A tree view whose nodes are numbered 1.. in order of addition; the path separator is "\".
class TreeView {
 public:
  void Clear();
  // Adds a node as the last child of the node keyed parentKey ("" = a root node).
  // Returns its index. Throws Failure on a duplicate key or an unknown parent.
  int Add(const std::string& parentKey, const std::string& key, const std::string& text);
  int Count() const { return static_cast<int>(nodes_.size()); }
  // 0 when no node has this key.
  int IndexOfKey(const std::string& key) const;
  // Node by 1-based index; throws Failure when out of range.
  const TreeNode& Node(int index) const;
  void SetText(int index, const std::string& text);
  void SetTag(int index, const std::string& tag);
  void SetExpanded(int index, bool expanded);
  // Texts from the root down to the node, joined by "\".
  std::string FullPath(int index) const;

  int SelectedIndex = 0;  // 0 = nothing selected
  std::uint64_t Revision = 0;

 private:
  std::vector<TreeNode> nodes_;
};

struct ColumnHeader {
  std::string Text;
  int WidthTwips = 0;
};

// A list view in report mode: column headers and items, item i (1-based) in Items[i-1];
// Items[i-1][0] is the item's own text, the rest its sub-items.
struct ListView {
  std::vector<ColumnHeader> Columns;
  std::vector<std::vector<std::string>> Items;
  int SelectedIndex = 0;  // 1-based, 0 = nothing selected
  std::uint64_t Revision = 0;
  void Changed() { ++Revision; }
};

}  // namespace kelvix
