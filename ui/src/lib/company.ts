// The company page's helpers: the country list of the form, the VAT number's expected format
// by country, and the summary lines of the master data.
import { countryName } from './labels'

// The officially assigned ISO 3166-1 alpha-2 codes.
export const COUNTRY_CODES = (
  'AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW BY BZ ' +
  'CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES ET FI FJ FK FM FO FR ' +
  'GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO JP ' +
  'KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT ' +
  'MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW ' +
  'SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG ' +
  'UM US UY UZ VA VC VE VG VI VN VU WF WS YE YT ZA ZM ZW'
).split(' ')

export const PREFERRED_COUNTRIES = ['DE', 'AT', 'CH', 'LI', 'FR', 'IT', 'ES']

/** The picker's countries: the preferred seven in their order, then the rest by name. */
export function countryOptions(locale: string): { code: string; name: string }[] {
  const language = locale.slice(0, 2)
  const named = (code: string) => ({ code, name: countryName(code, language) || code })
  let collator: Intl.Collator
  try {
    collator = new Intl.Collator(language)
  } catch {
    collator = new Intl.Collator('en')
  }
  const rest = COUNTRY_CODES.filter((code) => !PREFERRED_COUNTRIES.includes(code))
    .map(named)
    .sort((a, b) => collator.compare(a.name, b.name))
  return [...PREFERRED_COUNTRIES.map(named), ...rest]
}

const VAT_RULES: Record<string, { pattern: RegExp; example: string }> = {
  CH: { pattern: /^CHE(?:[-. ]?\d{3}){3}(?: ?(?:MWST|TVA|IVA))?$/i, example: 'CHE-123.456.789 MWST' },
  LI: { pattern: /^\d{5}$/, example: '12345' },
  DE: { pattern: /^DE ?\d{9}$/i, example: 'DE123456789' },
  AT: { pattern: /^ATU ?\d{8}$/i, example: 'ATU12345678' },
  FR: { pattern: /^FR ?[0-9A-Z]{2} ?\d{9}$/i, example: 'FR12345678901' },
  IT: { pattern: /^IT ?\d{11}$/i, example: 'IT12345678901' },
  ES: { pattern: /^ES ?[0-9A-Z]\d{7}[0-9A-Z]$/i, example: 'ESA12345678' },
}
const GENERAL_VAT = { pattern: /^[A-Z]{2} ?[0-9A-Z]{2,12}$/i, example: 'DE123456789' }

/** The example of the expected format when the number does not match its country's rule;
 *  null for an empty number or one that matches. */
export function vatFormatExample(vat: string, country: string): string | null {
  const number = vat.trim()
  if (number === '') return null
  const rule = VAT_RULES[country.trim().toUpperCase()] ?? GENERAL_VAT
  return rule.pattern.test(number) ? null : rule.example
}

/** The master data's address lines: the street, then postal code and city with the country. */
export function addressLines(
  street: string,
  postalCode: string,
  city: string,
  country: string,
  locale: string,
): string[] {
  const lines: string[] = []
  if (street.trim() !== '') lines.push(street)
  const place = [postalCode, city].filter((part) => part.trim() !== '').join(' ')
  const land = country.trim() === '' ? '' : countryName(country, locale.slice(0, 2))
  const second = [place, land].filter((part) => part !== '').join(' · ')
  if (second !== '') lines.push(second)
  return lines
}
