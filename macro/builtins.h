#pragma once
// The routines of the built-in function table, one per row. Those that later
// work provides answer with their usage line in the macro log until then.

#include "base/tovvar.h"
#include "macro/macronode.h"

#define VANTIRO_MACRO_BUILTINS(X) \
  X(AbreviarNome) X(Adiciona) X(AlfaNumerico) X(Ano) X(AnsiParaAbicomp) X(AnsiParaOem) X(ArquivoTemporario) \
  X(Arredondar) X(ArredondarBaixo) X(ArredondarCima) X(Caracter) X(CodigoImpressora) X(Concatenar) \
  X(CortaPalavras) X(CriaArquivo) X(Data) X(DataAtual) X(DesenhaCaracter) X(Dia) X(DiaSemana) \
  X(DiaSemanaExtenso) X(DiaUtil) X(Dias) X(DigitoModulo10) X(DigitoModulo11) X(Direita) X(EnviaDados) \
  X(Esquerda) X(Exclui) X(Extenso) X(FebrabanBancoBrasil) X(FebrabanBancoob) X(FebrabanBarras) \
  X(FebrabanConvenioBancoBrasil) X(FebrabanDigitacao) X(FebrabanItau) X(FebrabanItauConvenio) \
  X(FebrabanSicredi) X(FechaArquivo) X(FiltraNumeros) X(Formatar) X(Grafico) X(Grava) X(HTML) X(HTMLBasico) \
  X(HoraAtual) X(HoraParaCaracter) X(ImagemArquivo) X(Imprimir) X(Iniciais) X(Inteiro) X(Inserir) X(Le) \
  X(MaiusculaMinusculas) X(Maiusculas) X(Matriz) X(Meio) X(Mensagem) X(Mes) X(MesExtenso) X(Minusculas) \
  X(Numerico) X(OemParaAnsi) X(Organiza) X(Palavras) X(Paragrafos) X(Procura) X(RemoverAcentos) X(RGB) \
  X(SeparaTexto) X(Sobrenome) X(Substituir) X(Tamanho) X(Texto) X(TextoCentral) X(TextoDireita) \
  X(TextoEsquerda) X(TextoJustificado) X(TiraEspacos) X(VerificaCNPJ) X(VerificaCPF) X(XML_Abrir) \
  X(XML_Assinar) X(XML_Fechar) X(XML_Finalizar) X(XML_Hash) X(XML_Iniciar) X(XML_Parcial) X(XML_Texto)

#define VANTIRO_DECLARE_BUILTIN(name) CTovVar Macro_##name(CTovVar& result, CTovMacroNode* first);
VANTIRO_MACRO_BUILTINS(VANTIRO_DECLARE_BUILTIN)
#undef VANTIRO_DECLARE_BUILTIN

// Logs "Uso: " + usage + line feed and returns the result unchanged.
CTovVar& MacroUsage(CTovVar& result, const char* usage);
