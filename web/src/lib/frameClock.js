// Runs work once the next animation frame has been painted: request(fn) is the page's
// requestAnimationFrame, later(fn) queues a task (a task queued from a frame callback runs after
// that frame's paint). commit(fn) runs fn; the page passes React's flushSync, so that what fn
// changes is rendered in that task, in time for the frame after.
export function createFrameClock({ request, later = (fn) => setTimeout(fn, 0), commit = (fn) => fn() }) {
  return {
    afterPaint(fn) {
      request(() => later(() => commit(fn)));
    },
  };
}
