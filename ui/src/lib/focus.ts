// Keyboard handling of a modal dialog: the focus enters it, Tab cycles inside it, Escape
// closes it, and the focus goes back where it was when the dialog goes away.

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]'

function focusables(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((element) => {
    if ((element as HTMLButtonElement).disabled) return false
    if (element.getAttribute('tabindex') === '-1') return false
    // Only displayed elements: a hidden one has no layout parent.
    return element.offsetParent !== null || element.getClientRects().length > 0
  })
}

/** Sets up a dialog's focus handling; the returned function undoes it (call it when the
 *  dialog goes away). */
export function trapDialogFocus(container: HTMLElement, close: () => void): () => void {
  const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null

  const onKey = (event: KeyboardEvent): void => {
    if (event.key === 'Escape') {
      event.stopPropagation()
      event.preventDefault()
      close()
      return
    }
    if (event.key !== 'Tab') return
    const items = focusables(container)
    if (items.length === 0) return
    const first = items[0]
    const last = items[items.length - 1]
    const active = document.activeElement
    if (event.shiftKey && (active === first || active === container)) {
      event.preventDefault()
      last.focus()
    } else if (!event.shiftKey && active === last) {
      event.preventDefault()
      first.focus()
    }
  }
  container.addEventListener('keydown', onKey)

  const preferred = container.querySelector<HTMLElement>('[data-autofocus], [autofocus]')
  const target = preferred ?? focusables(container)[0] ?? container
  if (target === container && !container.hasAttribute('tabindex')) container.tabIndex = -1
  target.focus()

  return () => {
    container.removeEventListener('keydown', onKey)
    previous?.focus()
  }
}

/** Brings the focus back into a dialog when it fell out (a control that had it was disabled
 *  or went away while a command ran), so Escape and Tab keep working there. */
export function refocusInside(container: HTMLElement | null): void {
  if (!container || container.contains(document.activeElement)) return
  if (!container.hasAttribute('tabindex')) container.tabIndex = -1
  container.focus()
}
