// The page at 100 and at 8,000 documents against the real core, timed on the page's own clock:
// a search for a word every document holds, until its first results are drawn, and opening a
// document from the tree, until the reader shows it with its verdict. The figures are printed
// for the notes, not held to a bound (the machine's load decides them).
import { mkdir } from 'node:fs/promises'
import path from 'node:path'
import type { Page } from '@playwright/test'
import { expect, snapshot, test } from './fixtures'
import { ok } from './documents'
import { buildLargeRepository } from './repository'

const RUNS = 5
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

async function searchToFirstResults(page: Page, word: string): Promise<{ ms: number; shown: number; found: number }> {
  return page.evaluate(async (query) => {
    const input = document.querySelector<HTMLInputElement>('.global-search input')!
    const type = (text: string) => {
      input.value = text
      input.dispatchEvent(new Event('input', { bubbles: true }))
    }
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve))
    type('')
    while (document.querySelector('.handbook .hit-snippet')) await frame()
    const start = performance.now()
    type(query)
    while (!document.querySelector('.handbook .hit-snippet')) await frame()
    await frame()
    const ms = performance.now() - start
    const shown = document.querySelectorAll('.handbook .hit').length
    const found = Number(document.querySelector('.handbook .section-count')?.textContent ?? '0')
    type('')
    return { ms, shown, found }
  }, word)
}

async function openFromTree(page: Page, docId: string): Promise<number> {
  return page.evaluate(async (id) => {
    const target = Array.from(document.querySelectorAll<HTMLElement>('.tree .navitem')).find(
      (el) => el.querySelector('.navitem-id')?.textContent === id,
    )!
    const start = performance.now()
    target.click()
    await new Promise<void>((resolve) => {
      const check = () => {
        if (document.querySelector('.reader .doc-id')?.textContent === id && document.querySelector('.reader .verify')) {
          requestAnimationFrame(() => resolve())
        } else requestAnimationFrame(check)
      }
      check()
    })
    return performance.now() - start
  }, docId)
}

test('searching and opening at 8,000 documents beside 100', { tag: '@timing' }, async ({ page, workplace }) => {
  test.setTimeout(900_000)
  const figures: Record<number, { search: number[]; open: number[]; shown: number; found: number }> = {}
  for (const count of [100, 8000]) {
    const root = path.join(workplace.root, `n${count}`)
    await mkdir(root, { recursive: true })
    await buildLargeRepository(workplace.relay, root, count)
    await page.goto(workplace.relay.url)
    await expect(page.locator('.tree .navitem:not(.navitem--home)')).toHaveCount(count, { timeout: 120_000 })
    const figure = { search: [] as number[], open: [] as number[], shown: 0, found: 0 }
    await searchToFirstResults(page, 'procedure')  // once unmeasured: the first call loads code and data
    for (let run = 0; run < RUNS; run++) {
      const result = await searchToFirstResults(page, 'procedure')
      figure.search.push(result.ms)
      figure.shown = result.shown
      figure.found = result.found
    }
    // Ten opens after an unmeasured one: a median of five moved by a frame either way.
    const ids = ['PRO-0001', 'SPEC-0002', 'REC-0003', 'POL-0004', 'PRO-0021', 'SPEC-0042', 'REC-0063', 'POL-0084', 'PRO-0097', 'SPEC-0098', 'REC-0099']
    await openFromTree(page, ids[0])
    for (const id of ids.slice(1)) figure.open.push(await openFromTree(page, id))
    figures[count] = figure
    expect(figure.found).toBe(count)
  }
  const line = (count: number) => {
    const f = figures[count]
    return (
      `${count} documents: search to first results ${Math.round(median(f.search))} ms ` +
      `(${f.search.map(Math.round).join(', ')}; ${f.shown} of ${f.found} shown), ` +
      `open from the tree ${Math.round(median(f.open))} ms (${f.open.map(Math.round).join(', ')})`
    )
  }
  console.log(
    `[speed] ${line(100)}\n[speed] ${line(8000)}\n[speed] 8,000 beside 100: search ` +
      `${(median(figures[8000].search) / median(figures[100].search)).toFixed(2)}x, open ` +
      `${(median(figures[8000].open) / median(figures[100].open)).toFixed(2)}x`,
  )
})

test('a search that finds many documents shows the first ones and the rest on demand', async ({ page, workplace }) => {
  test.setTimeout(240_000)
  await buildLargeRepository(workplace.relay, workplace.root, 120)
  for (const [locale, shown, more] of [
    ['en', 'Showing 50 of 120', 'Show 50 more'],
    ['de', '50 von 120 angezeigt', '50 weitere anzeigen'],
  ]) {
    await ok(workplace.relay, 'set_app_locale', { locale })
    await page.goto(workplace.relay.url)
    await expect(page.locator('.tree .navitem:not(.navitem--home)')).toHaveCount(120, { timeout: 60_000 })
    await page.locator('.global-search input').fill('procedure')
    const hits = page.locator('.handbook .hit')
    await expect(hits).toHaveCount(50)
    await expect(page.locator('.handbook .section-count').first()).toHaveText('120')
    await expect(page.locator('.more-hits__count')).toHaveText(shown)
    await expect(page.locator('.more-hits button')).toHaveText(more)
    await page.locator('.more-hits').scrollIntoViewIfNeeded()
    await snapshot(page, `e2e-search-more-${locale}`)
    await page.locator('.more-hits button').click()
    await expect(hits).toHaveCount(100)
    await page.locator('.more-hits button').click()
    await expect(hits).toHaveCount(120)
    await expect(page.locator('.more-hits')).toHaveCount(0)
    // A hit further down still opens its document.
    const id = ((await hits.nth(110).locator('.hit-meta').textContent()) ?? '').split(' · ')[0]
    await hits.nth(110).click()
    await expect(page.locator('.reader .doc-id')).toHaveText(id)
  }
})
