// Measures of a finished layout, taken in the page: what runs past the edge of its pane or
// box, a row that should hold one line but wraps, and a placeholder clipped by its field.
import type { Locator, Page } from '@playwright/test'

/** Visible elements inside `container` whose box reaches past the container's right edge;
 *  each named by its class and text. */
export async function pastTheEdge(container: Locator): Promise<string[]> {
  return container.evaluate((root) => {
    const edge = root.getBoundingClientRect().right + 1
    return [...root.querySelectorAll<HTMLElement>('*')]
      .filter((el) => el.offsetParent !== null && el.getBoundingClientRect().width > 0)
      .filter((el) => getComputedStyle(el).position !== 'fixed')
      .filter((el) => el.getBoundingClientRect().right > edge)
      .map((el) => `${el.className || el.tagName}: ${el.innerText.trim().slice(0, 40)}`)
  })
}

/** The elements of `selector` whose children do not all stand on one line. */
export async function wrappedRows(page: Page, selector: string): Promise<string[]> {
  return page.evaluate((query) => {
    return [...document.querySelectorAll<HTMLElement>(query)]
      .filter((row) => row.offsetParent !== null)
      .filter((row) => {
        const parts = [...row.children].filter((child) => (child as HTMLElement).offsetParent !== null)
        const tops = parts.map((child) => child.getBoundingClientRect().top)
        const heights = parts.map((child) => child.getBoundingClientRect().height)
        return tops.some((top, i) => Math.abs(top - tops[0]) > Math.max(heights[i], heights[0]) / 2)
      })
      .map((row) => row.innerText.replace(/\s+/g, ' ').trim())
  }, selector)
}

/** Texts of `selector` that take more than one line box. */
export async function wrappedTexts(page: Page, selector: string): Promise<string[]> {
  return page.evaluate((query) => {
    return [...document.querySelectorAll<HTMLElement>(query)]
      .filter((el) => el.offsetParent !== null)
      .filter((el) => {
        const range = document.createRange()
        range.selectNodeContents(el)
        const lines = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top)))
        return lines.size > 1
      })
      .map((el) => el.innerText.trim())
  }, selector)
}

/** Placeholders that do not fit their field: one line for an input, its rows for a text area. */
export async function clippedPlaceholders(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const measure = document.createElement('canvas').getContext('2d')!
    return [...document.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>('input[placeholder], textarea[placeholder]')]
      .filter((field) => field.offsetParent !== null && field.value === '' && field.placeholder !== '')
      .filter((field) => {
        const style = getComputedStyle(field)
        measure.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`
        const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)
        const width = measure.measureText(field.placeholder).width
        if (field instanceof HTMLInputElement) return width > room
        // A text area wraps the words: lay the text out in a copy of its box and compare heights.
        const copy = document.createElement('div')
        copy.textContent = field.placeholder
        copy.style.cssText = `position:absolute;visibility:hidden;box-sizing:content-box;white-space:pre-wrap;overflow-wrap:break-word;width:${room}px;font:${style.font};line-height:${style.lineHeight};letter-spacing:${style.letterSpacing}`
        document.body.append(copy)
        const height = copy.getBoundingClientRect().height
        copy.remove()
        return height > field.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom) + 1
      })
      .map((field) => field.placeholder)
  })
}

/** History rows whose date moved under the label and shows its "·" at the start of the line. */
export async function historyLinesStartingWithDot(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    return [...document.querySelectorAll<HTMLElement>('.history-main')]
      .filter((main) => main.offsetParent !== null)
      .filter((main) => {
        const sep = main.querySelector('.history-sep')
        const version = main.querySelector('.history-version')
        if (!sep || !version) return false
        const wrapped = sep.getBoundingClientRect().top > version.getBoundingClientRect().bottom - 2
        return wrapped && sep.getBoundingClientRect().right > main.getBoundingClientRect().left + 1
      })
      .map((main) => main.innerText.replace(/\s+/g, ' ').trim())
  })
}
