// Work that waits for the next animation frame, run inside it so that what it renders is painted
// in that frame. commit(fn) runs fn; the page passes React's flushSync, so that a store change
// made in the frame is rendered before the frame's paint instead of in a later task.
export function createFrameClock({ request, commit = (fn) => fn() }) {
  let inside = false;
  return {
    next(fn) {
      request(() => {
        inside = true;
        try {
          commit(fn);
        } finally {
          inside = false;
        }
      });
    },
    // Whether the caller runs inside such a frame callback: what it puts into the page now is
    // painted at the end of this frame, not the next one.
    inFrame: () => inside,
  };
}
