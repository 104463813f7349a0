// Built-ins whose work is not here yet: each row of the table exists from the
// start and answers with its usage line, so macros that call them keep
// running. Each routine moves to its own file when it is built.
#include "macro/builtins.h"

// The node list is unnamed and ignored, so no argument is read or checked. The result comes back
// exactly as the caller passed it, and the return value is a copy of it. Every routine in this
// file follows the same pattern.
CTovVar Macro_Adiciona(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Adiciona(matriz[, valor])"); }
CTovVar Macro_Ano(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Ano(data)"); }
CTovVar Macro_ArquivoTemporario(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "ArquivoTemporario(prefixo)"); }
CTovVar Macro_Arredondar(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Arredondar(valor, casas)"); }
CTovVar Macro_ArredondarBaixo(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "ArredondarBaixo(valor, casas)"); }
CTovVar Macro_ArredondarCima(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "ArredondarCima(valor, casas)"); }
CTovVar Macro_CodigoImpressora(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "CodigoImpressora(texto)"); }
CTovVar Macro_Concatenar(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Concatenar(arquivo, arquivo)"); }
// The name is the only argument the usage line lists. Nothing is created, so a macro that tests
// the return value gets back whatever it put in the result.
CTovVar Macro_CriaArquivo(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "CriaArquivo(nome)"); }
// Two forms are listed, one with three numbers and one with a single text. Because the arguments
// are ignored, neither form changes what comes back.
CTovVar Macro_Data(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Data(dia, mes, ano) ou Data(texto)"); }
CTovVar Macro_DataAtual(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "DataAtual()"); }
CTovVar Macro_DesenhaCaracter(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "DesenhaCaracter(texto, linha, ligado, desligado)"); }
CTovVar Macro_Dia(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Dia(data)"); }
// Square brackets in these usage lines mark optional arguments. Here the date may be left out.
CTovVar Macro_DiaSemana(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "DiaSemana([data])"); }
CTovVar Macro_DiaSemanaExtenso(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "DiaSemanaExtenso(numero)"); }
CTovVar Macro_DiaUtil(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "DiaUtil(data[, data])"); }
CTovVar Macro_Dias(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Dias(data, data)"); }
CTovVar Macro_DigitoModulo10(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "DigitoModulo10(texto)"); }
// The optional second argument is named "soma". The log shows it as written.
CTovVar Macro_DigitoModulo11(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "DigitoModulo11(valor[, soma])"); }
CTovVar Macro_EnviaDados(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "EnviaDados(texto[, numero])"); }
CTovVar Macro_Exclui(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Exclui(matriz, posicao)"); }
CTovVar Macro_Extenso(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Extenso(valor[, singular[, plural]])"); }
// The Febraban rows list their arguments only as "n". The log gives a caller the count of
// arguments but not their meaning.
CTovVar Macro_FebrabanBancoBrasil(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "FebrabanBancoBrasil(n, n, n, n)"); }
CTovVar Macro_FebrabanBancoob(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "FebrabanBancoob(n, n, n, n, n, n)"); }
// FebrabanDigitacao logs the same argument list as this routine. The two rows differ only in the
// name.
CTovVar Macro_FebrabanBarras(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "FebrabanBarras(banco, moeda, vencimento, valor, campo livre)"); }
CTovVar Macro_FebrabanConvenioBancoBrasil(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "FebrabanConvenioBancoBrasil(n, n, n, n)"); }
CTovVar Macro_FebrabanDigitacao(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "FebrabanDigitacao(banco, moeda, vencimento, valor, campo livre)"); }
CTovVar Macro_FebrabanItau(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "FebrabanItau(n, n, n, n)"); }
CTovVar Macro_FebrabanItauConvenio(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "FebrabanItauConvenio(n, n, n, n)"); }
CTovVar Macro_FebrabanSicredi(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "FebrabanSicredi(n, n, n, n)"); }
CTovVar Macro_FechaArquivo(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "FechaArquivo(arquivo)"); }
CTovVar Macro_Formatar(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Formatar(valor[, mascara])"); }
// The function table maps both "Grafico" and "Imagem" to this routine, so the usage line names
// both spellings.
CTovVar Macro_Grafico(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Grafico(valor) ou Imagem(valor)"); }
CTovVar Macro_Grava(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Grava(arquivo, texto)"); }
CTovVar Macro_HoraAtual(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "HoraAtual()"); }
CTovVar Macro_HoraParaCaracter(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "HoraParaCaracter(numero)"); }
CTovVar Macro_ImagemArquivo(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "ImagemArquivo(nome, numero)"); }
CTovVar Macro_Imprimir(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Imprimir(valor[, mascara])"); }
CTovVar Macro_Inteiro(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Inteiro(numero)"); }
CTovVar Macro_Inserir(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Inserir(matriz, posicao)"); }
CTovVar Macro_Le(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Le(arquivo)"); }
// The single argument is optional, so "Matriz()" is a valid call in this usage line.
CTovVar Macro_Matriz(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Matriz([numero])"); }
CTovVar Macro_Mensagem(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Mensagem(texto)"); }
CTovVar Macro_Mes(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Mes(data)"); }
CTovVar Macro_MesExtenso(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "MesExtenso(data)"); }
CTovVar Macro_Numerico(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Numerico(valor[, numero])"); }
CTovVar Macro_Organiza(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Organiza(matriz[, coluna])"); }
// The first argument may be either a list or a text. The usage line states both.
CTovVar Macro_Procura(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "Procura(matriz ou texto, valor[, coluna])"); }
CTovVar Macro_RGB(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "RGB(vermelho, verde, azul)"); }
CTovVar Macro_VerificaCNPJ(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "VerificaCNPJ(texto)"); }
CTovVar Macro_VerificaCPF(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "VerificaCPF(texto)"); }
// The nested brackets mean the text argument is accepted only after the attributes argument.
CTovVar Macro_XML_Abrir(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "XML_Abrir(xml, nome[, atributos[, texto]])"); }
CTovVar Macro_XML_Assinar(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "XML_Assinar(xml)"); }
CTovVar Macro_XML_Fechar(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "XML_Fechar(xml)"); }
CTovVar Macro_XML_Finalizar(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "XML_Finalizar(xml)"); }
// Both trailing texts are optional and nested, so the call takes one, two or three arguments.
CTovVar Macro_XML_Hash(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "XML_Hash(xml[, texto[, texto]])"); }
// This is the only XML usage line whose first argument is not the xml value. Its single text
// argument is optional.
CTovVar Macro_XML_Iniciar(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "XML_Iniciar([texto])"); }
CTovVar Macro_XML_Parcial(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "XML_Parcial(xml)"); }
// Up to three trailing texts can follow the name. Each one is allowed only if the one before it is
// present.
CTovVar Macro_XML_Texto(CTovVar& result, CTovMacroNode*) { return MacroUsage(result, "XML_Texto(xml, nome[, texto[, texto[, texto]]])"); }
