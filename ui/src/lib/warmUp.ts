// Loading what the page left out of its first load, once the first frame is on screen: the
// loads run one after another, each from a task of its own, so that none of them delays that
// frame and the answers of the core keep their turn between them.

type Load = () => Promise<unknown>

/** Runs the loads in order after the first frame has been painted; a failed one is skipped
 *  (whoever needs that part loads it again and reports the failure). Returns a stop. */
export function warmUpAfterFirstPaint(loads: readonly Load[]): () => void {
  let stopped = false
  let next = 0
  const step = (): void => {
    if (stopped || next >= loads.length) return
    const load = loads[next++]
    void load()
      .catch(() => undefined)
      .then(() => setTimeout(step, 0))
  }
  // The frame requested first is the one that paints the first view; the one after it comes
  // once that has been painted.
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(step, 0)))
  return () => {
    stopped = true
  }
}
