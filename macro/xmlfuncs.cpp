// The XML built-ins: a document held in a variable as a handle, built
// element by element and written out as text.
#include <unordered_set>
#include <utility>

#include "macro/builtinresult.h"
#include "macro/builtins.h"
#include "macro/functions.h"
#include "macro/xmldocument.h"

CTovVar Macro_XML_Iniciar(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* header;
  get_one(first, &header);
  // The document is created on the heap and registered in LiveHandles; its address goes back to
  // the macro as the handle value.
  auto* d = new XmlDocument(TextOrEmpty(header));
  LiveHandles<XmlDocument>().insert(d);
  return BuiltinResult(result, CTovVar(static_cast<void*>(d)));
}

CTovVar Macro_XML_Abrir(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *h, *name, *attributes, *unused;
  get_four(first, &h, &name, &attributes, &unused);
  result = CTovVar("");
  XmlDocument* d = LiveHandle<XmlDocument>(h);
  // When h gives no live document, or the name is not text, nothing happens and the result is
  // empty.
  if (d && IsTextArg(name))
    d->OpenElement(*name->value, TextOrEmpty(attributes));
  return result;
}

CTovVar Macro_XML_Texto(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *h, *text, *name, *unused, *attributes;
  get_five(first, &h, &text, &name, &unused, &attributes);
  result = CTovVar("");
  XmlDocument* d = LiveHandle<XmlDocument>(h);
  // Without text nothing is added; name and attributes default to empty text, so an empty name
  // appends to the open element.
  if (d && IsTextArg(text))
    d->AddText(*text->value, TextOrEmpty(name), TextOrEmpty(attributes));
  return result;
}

CTovVar Macro_XML_Fechar(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* h;
  get_one(first, &h);
  if (XmlDocument* d = LiveHandle<XmlDocument>(h))
    d->CloseElement();
  return BuiltinResult(result, CTovVar(""));
}

CTovVar Macro_XML_Hash(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *h, *outer, *inner;
  get_three(first, &h, &outer, &inner);
  if (XmlDocument* d = LiveHandle<XmlDocument>(h))
    d->AddDigest(TextOrEmpty(outer), IsTextArg(inner) ? *inner->value : CTovVar("HASH"));
  return BuiltinResult(result, CTovVar(""));
}

CTovVar Macro_XML_Assinar(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* h;
  get_one(first, &h);
  XmlDocument* d = LiveHandle<XmlDocument>(h);
  // A bad handle gives an empty result, a live one gives 0, since Sign returns false.
  if (!d)
    return BuiltinResult(result, CTovVar(""));
  // Nothing is signed: the caller must not take the document for signed.
  return BuiltinResult(result, CTovVar(d->Sign() ? 1 : 0));
}

CTovVar Macro_XML_Parcial(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* h;
  get_one(first, &h);
  XmlDocument* d = LiveHandle<XmlDocument>(h);
  // The text is produced without ending the document, which stays usable.
  return BuiltinResult(result, d ? d->GetXmlText() : CTovVar(""));
}

CTovVar Macro_XML_Finalizar(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* h;
  get_one(first, &h);
  XmlDocument* d = LiveHandle<XmlDocument>(h);
  if (!d)
    return BuiltinResult(result, CTovVar(""));
  // The text is taken before the document is freed; the handle leaves the live set before the
  // delete, and the macro's variable is overwritten with 0.
  CTovVar text = d->GetXmlText();
  LiveHandles<XmlDocument>().erase(d);
  delete d;
  *h->value = CTovVar(0);
  return BuiltinResult(result, std::move(text));
}
