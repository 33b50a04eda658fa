// The page compiles its message texts itself instead of with vue-i18n's message compiler. Every
// text of every language must come out as vue-i18n's own compiler makes it, with its values put
// in and each plural form chosen; and the texts must keep to the two constructs ours knows.
import { describe, expect, it } from 'vitest'
import { baseCompile } from '@intlify/message-compiler'
import { compile as compileAst, createMessageContext } from '@intlify/core-base'
import { compileMessage } from '../src/i18n/compile'
import { localeMessages } from '../src/i18n/tables'
import { i18n, setLocale, supportedLocales, translate, type Locale } from '../src/i18n'
import type { MessageTree } from '../src/i18n/types'

function flatten(tree: MessageTree, prefix = ''): [string, string][] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'string' ? [[prefix + key, value] as [string, string]] : flatten(value, `${prefix}${key}.`),
  )
}

// vue-i18n's own reading of a text: its compiler's tree, made into a message function.
function reference(text: string) {
  const { ast } = baseCompile(text, { jit: true, location: false })
  return compileAst(ast as never, { key: '', locale: 'en' } as never) as (ctx: unknown) => unknown
}

// The same plural rule as the page's: the absolute value counts.
const pluralRules = Object.fromEntries(
  supportedLocales.map((code) => [
    code,
    (choice: number, forms: number) => {
      const count = Math.abs(choice)
      if (forms === 3) return count === 0 ? 0 : count === 1 ? 1 : 2
      return count === 1 ? 0 : 1
    },
  ]),
)

function contexts(text: string, locale: Locale) {
  const names = [...text.matchAll(/\{([A-Za-z_][A-Za-z0-9_]*)\}/g)].map((m) => m[1])
  const values: unknown[] = ['Ana <b>', 0, 1, 2, 7, -1, null, undefined, ['a', 'b'], { k: 1 }]
  return values.flatMap((value) =>
    [undefined, 0, 1, 2, 5].map((pluralIndex) =>
      createMessageContext({
        locale,
        pluralRules,
        pluralIndex,
        named: Object.fromEntries(names.map((name) => [name, value])),
      } as never),
    ),
  )
}

describe('the message compiler', () => {
  it.each(supportedLocales)('makes every %s text as vue-i18n does, values and plural forms included', (locale) => {
    const texts = flatten(localeMessages(locale))
    expect(texts.length).toBeGreaterThan(500)
    for (const [key, text] of texts) {
      const ours = compileMessage(text, {} as never)
      const theirs = reference(text)
      for (const ctx of contexts(text, locale)) {
        expect(ours(ctx as never), `${locale} ${key}`).toEqual(theirs(ctx))
      }
    }
  })

  it('keeps to placeholders and plural bars: no other construct of vue-i18n is in a table', () => {
    // A linked message, a list or literal placeholder, a modifier or a stray brace would mean
    // something to vue-i18n that our compiler leaves as text.
    for (const locale of supportedLocales) {
      for (const [key, text] of flatten(localeMessages(locale))) {
        const rest = text.replace(/\{[A-Za-z_][A-Za-z0-9_]*\}/g, '')
        expect(rest, `${locale} ${key}`).not.toMatch(/[{}@]/)
      }
    }
  })

  it.each([
    ['plain text', 'Save', {}, undefined, 'Save'],
    ['a value', 'Open {id}', { id: 'POL-001' }, undefined, 'Open POL-001'],
    ['a value twice and one missing', '{a}-{a}-{b}', { a: 'x' }, undefined, 'x-x-'],
    ['two forms, one', '{n} document | {n} documents', {}, 1, '1 document'],
    ['two forms, more', '{n} document | {n} documents', {}, 3, '3 documents'],
    ['three forms, none', 'no draft | one draft | {count} drafts', {}, 0, 'no draft'],
    ['three forms, more', 'no draft | one draft | {count} drafts', {}, 4, '4 drafts'],
    ['a per cent sign', '{value} %', { value: 40 }, undefined, '40 %'],
  ])('%s', (_name, text, params, count, expected) => {
    const ctx = createMessageContext({ locale: 'en', pluralRules, pluralIndex: count, named: { ...params } } as never)
    expect(compileMessage(text, {} as never)(ctx as never)).toBe(expected)
    expect(reference(text)(ctx)).toBe(expected)
  })

  it('compiles a text once', () => {
    expect(compileMessage('Open {id}', {} as never)).toBe(compileMessage('Open {id}', {} as never))
  })

  it('serves the page: values, counts and a switch of language go through it', async () => {
    expect(i18n.global.locale.value).toBe('en')
    const key = flatten(localeMessages('en')).find(([, text]) => text.includes('{') && !text.includes('|'))
    expect(key).toBeDefined()
    const [name, text] = key!
    const param = /\{([A-Za-z_][A-Za-z0-9_]*)\}/.exec(text)![1]
    expect(translate(name, { [param]: 'VALUE' })).toContain('VALUE')
    const plural = flatten(localeMessages('de')).find(([, t]) => t.includes(' | '))!
    await setLocale('de')
    try {
      const [pluralKey, pluralText] = plural
      const forms = pluralText.split('|').map((form) => form.trim())
      const one = translate(pluralKey, {}, 1)
      const many = translate(pluralKey, {}, 7)
      expect(forms.some((form) => one === form.replace(/\{(n|count)\}/g, '1'))).toBe(true)
      expect(forms.some((form) => many === form.replace(/\{(n|count)\}/g, '7'))).toBe(true)
      expect(translate(name, { [param]: 'VALUE' })).toContain('VALUE')
    } finally {
      await setLocale('en')
    }
  })
})
