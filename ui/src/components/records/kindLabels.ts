// The wizard labels of each record kind, as the rail and the wizard bar show them.
import type { RecordKind } from '../../lib/recordFormats'

export const KIND_LABELS: Record<RecordKind, { continue: string; completeSign: string; openCount: string; bar: string }> = {
  aud: { continue: 'aud.continue', completeSign: 'aud.completeSign', openCount: 'aud.openCount', bar: 'aud.paneKicker' },
  capa: { continue: 'capa.continue', completeSign: 'capa.completeSign', openCount: 'capa.openCount', bar: 'capa.paneKicker' },
  mr: { continue: 'mr.continue', completeSign: 'mr.completeSign', openCount: 'mr.openCount', bar: 'mr.cardTitle' },
}
