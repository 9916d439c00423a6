// Which card is selected after a change of the list. Positions are in the filtered list; -1
// means none.

export function clampSelection(selected, length) {
  if (length === 0) return -1;
  if (selected < 0) return 0;
  if (selected >= length) return length - 1;
  return selected;
}

// The card at the deleted position, the new last card when the deleted one was last, or none.
export function selectionAfterDelete(deletedIndex, length) {
  if (length === 0) return -1;
  return Math.min(deletedIndex, length - 1);
}
