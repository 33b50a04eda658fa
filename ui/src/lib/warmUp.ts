// What waits for the first frame: the parts the page left out of its first load, and at start
// the stored repository. Neither may delay that frame; the loads run one after another, each
// from a task of its own, so that the answers of the core keep their turn between them.

type Load = () => Promise<unknown>

// A page that is not shown gets no frames; whatever waits for the first one is not held back
// for longer than this.
const longestWait = 1000

/** Resolves once the page's first frame has been painted. Asked for when the page mounts: the
 *  frame requested first is the one that paints the first view, the one after it comes once
 *  that has been painted; what waits then starts from a task of its own, after that frame's
 *  other callbacks. */
export function firstPaint(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, longestWait)
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(timer)
        setTimeout(resolve, 0)
      }),
    )
  })
}

/** Runs the loads in order once `painted` has resolved; a failed one is skipped (whoever needs
 *  that part loads it again and reports the failure). Returns a stop. */
export function warmUpAfter(painted: Promise<void>, loads: readonly Load[]): () => void {
  let stopped = false
  let next = 0
  const step = (): void => {
    if (stopped || next >= loads.length) return
    const load = loads[next++]
    void load()
      .catch(() => undefined)
      .then(() => setTimeout(step, 0))
  }
  void painted.then(step)
  return () => {
    stopped = true
  }
}

// The loader Vue keeps on a component made by `defineAsyncComponent`: calling it fetches the
// component once and lets every later render show it at once, without a frame of nothing.
type Deferred = { __asyncLoader?: () => Promise<unknown> }

/** Resolves once the given `defineAsyncComponent` components have loaded, or after `longest`
 *  milliseconds, or when one failed (that one shows its failure where it is placed): a view
 *  that waits for this shows them whole, and is never held back for long. */
export function componentsLoaded(components: readonly unknown[], longest = 3000): Promise<void> {
  const loads = components.map((component) => (component as Deferred).__asyncLoader?.() ?? Promise.resolve())
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, longest)
    void Promise.all(loads)
      .catch(() => undefined)
      .then(() => {
        clearTimeout(timer)
        resolve()
      })
  })
}
