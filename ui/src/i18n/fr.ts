// French messages. Keys missing here show their English text; the record headings and
// severities are binding: records written in any language are read back through them.
import type { MessageTree } from './types'

export const fr: MessageTree = {
  app: {
    name: 'tarvo',
  },
  updater: {
    available: 'tarvo {version} est disponible',
    install: 'Installer',
    later: 'Plus tard',
    downloading: 'Téléchargement…',
    progressLabel: 'Progression du téléchargement',
    progressPct: '{pct}\u202f%',
    failed: 'Échec de la mise à jour — vous pourrez réessayer plus tard.',
  },
  mr: {
    section: {
      purpose: 'Objet',
      review: 'Revue',
      participants: 'Date et participants',
      previous: 'État des actions de la revue précédente',
      changes: 'Changements affectant le SMQ',
      status: 'État du SMQ et des documents',
      satisfaction: 'Satisfaction et retours clients',
      objectives: 'Objectifs qualité',
      audits: 'Résultats d\'audit',
      nonconformities: 'Non-conformités et actions correctives',
      providers: 'Performance des prestataires externes',
      resources: 'Adéquation des ressources',
      risks: 'Efficacité des actions sur les risques et opportunités',
      improvements: 'Opportunités d\'amélioration',
      decisions: 'Décisions et actions',
      retention: 'Conservation',
    },
  },
  aud: {
    section: {
      audit: 'Audit interne',
      checked: 'Ce qui a été examiné',
      strengths: 'Ce qui fonctionne bien',
      findings: 'Constats',
      followUp: 'Suites à donner',
      reportedTo: 'Rapporté à',
      retention: 'Conservation',
    },
    severity: {
      observation: 'Observation',
      minor: 'Mineure',
      major: 'Majeure',
    },
  },
  capa: {
    section: {
      what: 'Ce qui s\'est passé',
      correction: 'Correction immédiate',
      rootCause: 'Cause racine',
      actions: 'Actions correctives',
      effectiveness: 'Vérification d\'efficacité',
      closure: 'Clôture',
    },
  },
}
