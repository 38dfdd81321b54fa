#pragma once
// ListWork: the two list tables' rows made from tree nodes, and the list views.
namespace kelvix {

// Appends the node row of tree node `index` to RegularTable. Throws Failure when full.
void AppendNodeRow(int index);
// Replaces the regular list by every tree node of a listed family.
void FillRegularFromTree();
// Rebuild ListView1 / ListView2 whole from their tables.
void ShowRegularList();
void ShowSpecialList();

}  // namespace kelvix
