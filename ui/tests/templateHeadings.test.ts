// The starter templates as they meet the record wizards: an audit report started from the
// template carries the same headings as one the audit wizard writes, and French labels keep
// the no-break space before their colon.
import { describe, expect, it } from 'vitest'
import { readFileSync, readdirSync } from 'node:fs'
import path from 'node:path'
import { AUDIT_SECTIONS, recordMessage } from '../src/lib/recordFormats'

const templates = path.resolve(__dirname, '../../core/data/templates')
const body = (lang: string, file: string): string => readFileSync(path.join(templates, lang, file), 'utf8').replaceAll('\r\n', '\n').split('\n---\n')[1]
const headings = (text: string): string[] =>
  text.split('\n').filter((line) => line.startsWith('## ')).map((line) => line.slice(3))

describe('the internal-audit report template', () => {
  it.each(['de', 'fr', 'it', 'es'] as const)('%s has the audit wizard headings', (lang) => {
    const wizard = ['audit', ...AUDIT_SECTIONS].map((key) => recordMessage(lang, `aud.section.${key}`))
    expect(headings(body(lang, '17-internal-audit.md'))).toEqual(wizard)
  })
})

describe('French templates', () => {
  it('put a no-break space before every colon, semicolon, question and exclamation mark', () => {
    const loose: string[] = []
    for (const file of readdirSync(path.join(templates, 'fr'))) {
      for (const line of body('fr', file).split('\n')) {
        // A colon inside a code span, a time or a clause reference ("9001:2015") is no punctuation.
        const prose = line.replace(/`[^`]*`/g, '').replace(/\d:\d/g, '')
        if (/[^\s\u00a0\u202f][:;?!](\s|\*|$)/.test(prose)) loose.push(`${file}: ${line}`)
      }
    }
    expect(loose).toEqual([])
  })
})
