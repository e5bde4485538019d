// Host XML document component: builder, documents, elements, node lists.
//
// An element created but not yet appended belongs to its document without a
// place in it: writing and searching leave it out. Appending an element that
// already has a parent moves it. Parsing never loads external entities, DTDs
// or anything from the network.
#pragma once
#include <string>

#include "KRNBase.h"

class KRNIDOMDocument;
class KRNIDOMElement;
class KRNIDOMNodeList;

class KRN_EXPORT KRNIDOMNode : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIDOMNode)
 public:
  // Node kinds, as the DOM numbers them.
  enum { ELEMENT_NODE = 1, TEXT_NODE = 3, CDATA_SECTION_NODE = 4, COMMENT_NODE = 8, DOCUMENT_NODE = 9 };
  virtual int GetNodeType() = 0;
  virtual KRNUnicodeString GetNodeName() = 0;
  // Text of a text node; empty for other kinds.
  virtual KRNUnicodeString GetNodeValue() = 0;
  // All children, text nodes included, in document order.
  virtual KRNVar<KRNIDOMNodeList> GetChildNodes() = 0;
  // Appends an element as the last child; moves it when it has a parent.
  // Gives the appended element (null when the element belongs to another document).
  virtual KRNVar<KRNIDOMElement> AppendChild(const KRNVar<KRNIDOMElement>& child) = 0;
  virtual KRNVar<KRNIDOMNode> GetParentNode() = 0;
  virtual KRNVar<KRNIDOMDocument> GetOwnerDocument() = 0;
  // Descendants with that tag name, in document order ("*" for all).
  virtual KRNVar<KRNIDOMNodeList> GetElementsByTagName(const KRNUnicodeString& tagName) = 0;
  // A copy owned by the same document and not yet in its tree, with its
  // whole subtree when deep is non-zero, else with its attributes only; null
  // for a document.
  virtual KRNVar<KRNIDOMNode> CloneNode(int deep) = 0;
};
KRN_DECLARE_VAR(KRNIDOMNode);

class KRN_EXPORT KRNIDOMElement : public virtual KRNIDOMNode {
  KRN_DECLARE_INTERFACE(KRNIDOMElement)
 public:
  virtual KRNUnicodeString GetTagName() = 0;
  // Sets or replaces; a new attribute goes after the existing ones.
  virtual void SetAttribute(const KRNUnicodeString& name, const KRNUnicodeString& value) = 0;
  // The same with the name as plain text, the way callers mostly give it (a
  // literal), so that no string is built for it; a null name or value reads
  // as empty. These forms pass it on to the one above; the host's elements
  // answer them directly.
  virtual void SetAttribute(const char* name, const KRNUnicodeString& value) {
    SetAttribute(KRNUnicodeString(name), value);
  }
  virtual void SetAttribute(const char* name, const char* value) {
    SetAttribute(KRNUnicodeString(name), KRNUnicodeString(value));
  }
  // Empty when absent.
  virtual KRNUnicodeString GetAttribute(const KRNUnicodeString& name) = 0;
  virtual int HasAttribute(const KRNUnicodeString& name) = 0;
};
KRN_DECLARE_VAR(KRNIDOMElement);

class KRN_EXPORT KRNIDOMNodeList : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIDOMNodeList)
 public:
  virtual int GetLength() = 0;
  // Index from 0; null outside the list.
  virtual KRNIDOMNode_var Item(int index) = 0;
};
KRN_DECLARE_VAR(KRNIDOMNodeList);

class KRN_EXPORT KRNIDOMDocument : public virtual KRNIDOMNode {
  KRN_DECLARE_INTERFACE(KRNIDOMDocument)
 public:
  // A new element of this document, not yet in its tree.
  virtual KRNIDOMElement_var CreateElement(const KRNUnicodeString& tagName) = 0;
  // The root element, or null.
  virtual KRNIDOMElement_var GetDocumentElement() = 0;
};
KRN_DECLARE_VAR(KRNIDOMDocument);

class KRN_EXPORT KRNIXMLDOMDocumentBuilder : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIXMLDOMDocumentBuilder)
 public:
  virtual HRESULT CreateDocument(KRNIDOMDocument_var& document) = 0;
  // Options "KRNIndentation" (spaces per level) and "KRNIndentationCharacter".
  virtual HRESULT WriteToFile(const KRNIDOMDocument_var& document, const KRNUnicodeString& path,
                              const KRNListValKRNUnicodeString& optionNames,
                              const KRNListValKRNUnicodeString& optionValues) = 0;
  // Option "KRNDoValidation"; entity resolver and error handler are unused
  // (pass null). Fails for a missing, unreadable or malformed file.
  virtual HRESULT Parse(const KRNUnicodeString& path, KRNIDOMDocument_var& document,
                        const KRNListValKRNUnicodeString& optionNames, const KRNListValKRNUnicodeString& optionValues,
                        void* entityResolver = nullptr, void* errorHandler = nullptr) = 0;
  // Parses a document held in memory.
  virtual HRESULT ParseFromBuffer(const KRNUnicodeString& text, KRNIDOMDocument_var& document) = 0;
  // Parses the bytes of a file read beforehand, as Parse does the file: the
  // encoding comes from the bytes' own mark or declaration. The bytes are
  // taken over and freed before the document is built, so that a large file
  // is not held twice.
  virtual HRESULT ParseFromBytes(std::string&& bytes, KRNIDOMDocument_var& document) = 0;
  // The document as text, with the write options.
  virtual HRESULT WriteToBuffer(const KRNIDOMDocument_var& document, KRNUnicodeString& text,
                                const KRNListValKRNUnicodeString& optionNames,
                                const KRNListValKRNUnicodeString& optionValues) = 0;
};
KRN_DECLARE_VAR(KRNIXMLDOMDocumentBuilder);

// Class identifier of the host's DOM implementation.
struct KRNCLSID {
  const char* name;
};
KRN_EXPORT extern const KRNCLSID CLSID_XML4C_DOM;

KRN_EXPORT HRESULT CreateKRNIXMLDOMDocumentBuilder(const KRNCLSID& clsid, KRNIXMLDOMDocumentBuilder_var& builder);
