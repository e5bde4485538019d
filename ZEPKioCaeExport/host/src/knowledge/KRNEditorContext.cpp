// The editor's knowledgeware context: the root publisher is the editor's root
// product; its literals are the parameters it publishes.
#include "KRNKnowledge.h"
#include "KRNPLMProducts.h"

KRNEditorContext::KRNEditorContext(const KRNIParmPublisher_var& publisher) : m_Root(publisher) {}
KRNEditorContext::~KRNEditorContext() = default;

void KRNEditorContext::SetRoot(const KRNIParmPublisher_var& publisher) {
  m_Root = publisher;
  if (m_Root) return;
  KRNFrmEditor* editor = KRNFrmEditor::GetCurrentEditor();
  if (editor == nullptr) return;
  KRNPathElement path = editor->GetUIActiveObject();
  m_Root = KRNIParmPublisher_var(path.FindElement(KRNIParmPublisher::ClassId()));
}

KRNIParmPublisher_var KRNEditorContext::GetRoot() const { return m_Root; }

void KRNEditorContext::GetLiterals(KRNListValKRNBaseUnknown_var& literals) const {
  KRNIParmLiterals_var published(m_Root);
  if (published) published->ListLiterals(literals);
}
