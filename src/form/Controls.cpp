/*
 * Keeps tree nodes in a flat vector addressed by 1-based index, with 0 meaning "no node" for
 * parents, lookups and selection. Parents are linked by index, so FullPath walks upward through
 * them. Changes a view must redraw bump Revision; SetTag does not.
 */
#include "form/Controls.h"

#include "bus/Failure.h"

namespace kelvix {

void TreeView::Clear() {
  nodes_.clear();
  SelectedIndex = 0;
  ++Revision;
}

int TreeView::Add(const std::string& parentKey, const std::string& key, const std::string& text) {
  // Key uniqueness is checked before the parent lookup, so a duplicate key fails even when its
  // parent is unknown.
  if (IndexOfKey(key) != 0) throw Failure("tree: key is not unique: " + key);
  int parent = 0;
  if (!parentKey.empty()) {
    parent = IndexOfKey(parentKey);
    if (parent == 0) throw Failure("tree: no node with key " + parentKey);
  }
  TreeNode node;
  node.Key = key;
  node.Text = text;
  node.Parent = parent;
  nodes_.push_back(std::move(node));
  ++Revision;
  // After the push, Count is the new node's 1-based index; a third node returns 3.
  return Count();
}

int TreeView::IndexOfKey(const std::string& key) const {
  for (std::size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i].Key == key) return static_cast<int>(i) + 1;
  return 0;
}

const TreeNode& TreeView::Node(int index) const {
  if (index < 1 || index > Count()) throw Failure("tree: no node with index " + std::to_string(index));
  return nodes_[static_cast<std::size_t>(index) - 1];
}

void TreeView::SetText(int index, const std::string& text) {
  // Node is called here only for its range check, which throws Failure before the vector is
  // written.
  Node(index);
  nodes_[static_cast<std::size_t>(index) - 1].Text = text;
  ++Revision;
}

void TreeView::SetTag(int index, const std::string& tag) {
  Node(index);
  nodes_[static_cast<std::size_t>(index) - 1].Tag = tag;
}

void TreeView::SetExpanded(int index, bool expanded) {
  Node(index);
  nodes_[static_cast<std::size_t>(index) - 1].Expanded = expanded;
  ++Revision;
}

std::string TreeView::FullPath(int index) const {
  std::string path = Node(index).Text;
  // Parents are prepended until the index 0 root marker; nodes A(1) ← B(2) ← C(3) give "A\B\C".
  for (int p = Node(index).Parent; p != 0; p = Node(p).Parent) path = Node(p).Text + "\\" + path;
  return path;
}

}  // namespace kelvix
