// `check`: whether an export folder can be handed on. The EAF file is read
// as a stream; so are the files it names (converted documents, their STEP
// geometry) and the parameter file beside it. Paths in the files are data:
// they are resolved as the CAE application resolves them (relative to the
// folder of the file that names them, '\' taken as a folder separator) and
// only ever read. Memory grows with the number of distinct files and
// published cells the EAF file names, never with a file's size.
#pragma once
#include <string>
#include <vector>

namespace zepkio {

struct CheckProblem {
  std::string file;     // the file that is wrong, or whose text is
  std::string problem;  // what is wrong, "line N: ..." where a line tells
};

struct CheckResult {
  std::vector<CheckProblem> problems;  // the first kKeptProblems
  long long problemCount = 0;          // all of them
  std::string parameterFile;           // the one beside the EAF file; empty when there is none
  long long convertedFiles = 0;        // distinct converted documents named
  long long geometryFiles = 0;         // distinct STEP files the documents name
  long long publications = 0;          // publication elements, of parts and of assemblies
  long long cells = 0;                 // cells they name
  long long withoutConvertedFile = 0;  // parts and assemblies the conversion gave no file
  long long outsideFolder = 0;         // named files outside the EAF file's folder
  long long parameterParts = 0;        // entries of the parameter file
};

// More problems than this are counted, not kept.
constexpr size_t kKeptProblems = 10000;

CheckResult CheckExport(const std::string& eafPath);

// "sound: ..." or "3 problems: ..." with what was checked.
std::string DescribeCheck(const CheckResult& result);

}  // namespace zepkio
