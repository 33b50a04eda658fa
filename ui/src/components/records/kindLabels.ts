// The labels of each record kind that the wizard bar shows.
import type { RecordKind } from '../../lib/recordFormats'

export const KIND_LABELS: Record<RecordKind, { completeSign: string; openCount: string; bar: string }> = {
  aud: { completeSign: 'aud.completeSign', openCount: 'aud.openCount', bar: 'aud.paneKicker' },
  capa: { completeSign: 'capa.completeSign', openCount: 'capa.openCount', bar: 'capa.paneKicker' },
  mr: { completeSign: 'mr.completeSign', openCount: 'mr.openCount', bar: 'mr.cardTitle' },
}
