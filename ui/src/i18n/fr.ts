// French messages. Keys missing here show their English text; the record headings and
// severities are binding: records written in any language are read back through them.
import type { MessageTree } from './types'

export const fr: MessageTree = {
  app: {
    name: 'tarvo',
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
  // Motifs et textes de progression du cockpit.
  cockpit: {
    adding: 'Ajout…',
    commentNeedsIdentity: 'Configurez votre identité (en haut à droite) pour commenter.',
    stillNeeded: 'Encore requis : {fields}.',
    impartialMissing: 'la confirmation d’impartialité',
    importNothing: 'Importer',
    importAddFirst: 'Ajoutez d’abord les fichiers à importer.',
    importNoneReady: 'Aucun fichier n’est prêt à être importé.',
    importTooLarge: 'Ce fichier Word se décompresse au-delà de ce que l’import accepte : il est peut-être endommagé ou conçu pour épuiser la mémoire. Rien n’a été enregistré.',
    importTooDeep: 'Ce fichier Word imbrique son contenu plus profondément que l’import ne le suit : il est peut-être endommagé ou conçu pour bloquer le convertisseur. Rien n’a été enregistré.',
  },
}
