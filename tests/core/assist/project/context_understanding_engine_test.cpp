#include "core/assist/project/context_understanding_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>

#include "project_fixtures.h"
#include "support/temp_dir.h"

using namespace zelo::assist::project;
using namespace zelo::assist::project::test;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

namespace {

ContextUnderstandingEngine real_engine() {
  return ContextUnderstandingEngine([](const QString& path) { return analyzer().analyze_project_structure(path); });
}

QStringList stack_of(const zelo::test::TempDir& dir) { return real_engine().understand_project_context(dir.path()).technology_stack; }

// A structure made in memory: files by path (with optional names) and folders.
struct Shape {
  std::vector<ProjectFile> files;
  QStringList folders;
  QStringList patterns;
  ProjectStructure build() const {
    ProjectStructure s;
    s.project_path = QStringLiteral("/nonexistent-project");
    s.files = files;
    s.total_files = static_cast<int>(files.size());
    s.directory_structure.directories = folders;
    s.architecture_patterns = patterns;
    return s;
  }
};

ProjectFile file(const QString& path, QStringList functions = {}, QStringList classes = {},
                 QString language = QStringLiteral("python")) {
  ProjectFile f;
  f.file_path = path;
  f.functions = std::move(functions);
  f.classes = std::move(classes);
  f.language = std::move(language);
  return f;
}

}  // namespace

TEST(ContextTechnologyStack, FromDependencyFilesNamesAndContents) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> files;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  } cases[] = {
      // ".js" occurs in "package.json".
      {{{"package.json", R"({"dependencies": {"react": "18"}})"}}, {"react", "javascript"}, {"vue"}},
      {{{"Cargo.toml", "[package]\nname = \"rust-thing\"\n"}}, {"rust"}, {}},
      // A Gemfile names rails; ruby only through a .rb path.
      {{{"Gemfile", "gem 'rails'\n"}}, {"rails"}, {"ruby"}},
      {{{"Gemfile", "gem 'rails'\n"}, {"app.rb", "x"}}, {"rails", "ruby"}, {}},
      // "redis" is listed twice among its own indicators.
      {{{"cache.txt", "uses Redis once"}}, {"redis"}, {}},
      {{{"t.txt", "import unittest\nclass T(unittest.TestCase): pass"}}, {"unittest"}, {}},
      // Two indicators found in two different files still count together.
      {{{"a.txt", "boto3"}, {"b.txt", "lambda"}}, {"aws"}, {}},
      // One indicator is not enough.
      {{{"a.txt", "psycopg2"}}, {}, {"postgresql"}},
      // ".tsx" holds ".ts" but not ".js".
      {{{"x.tsx", "x"}}, {"react", "typescript"}, {"javascript"}},
      {{{"Dockerfile", "FROM scratch"}}, {"docker"}, {}},
      // Contents are matched as the lower-cased text they decode to: an
      // undecodable byte inside a word is dropped, and the Kelvin sign
      // lowers to a plain "k".
      {{{"notes.txt", "Ünïcode PSY\xff" "COPG2 and SQLAlchemy"}}, {"postgresql"}, {}},
      {{{"cluster.txt", "\u212A8S DEPLOYMENT"}}, {"kubernetes"}, {}},
      // The same word in many files is still one indicator.
      {{{"a.txt", "boto3"}, {"b.txt", "boto3"}, {"c.txt", "boto3 "}}, {}, {"aws"}},
  };
  for (const auto& c : cases) {
    zelo::test::TempDir dir;
    for (const auto& [name, content] : c.files) dir.write(name, content);
    const QStringList stack = stack_of(dir);
    for (const char* p : c.present) EXPECT_TRUE(stack.contains(p)) << c.files.front().first << " lacks " << p;
    for (const char* a : c.absent) EXPECT_FALSE(stack.contains(a)) << c.files.front().first << " has " << a;
    EXPECT_EQ(QStringList(stack).removeDuplicates(), 0);
  }
}

TEST(ContextTechnologyStack, ReadsOnlyTheProjectNeverTheWorkingFolderOrALinkOut) {
  zelo::test::TempDir working, project, outside;
  working.write("requirements.txt", "django\n");
  outside.write("secret.txt", "django wsgi\n");
  project.write("requirements.txt", "flask\n");
  project.link(outside.file("secret.txt"), "notes.txt");
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(working.path()));
  const QStringList stack = stack_of(project);
  QDir::setCurrent(before);
  EXPECT_TRUE(stack.contains("flask"));
  EXPECT_FALSE(stack.contains("django"));
}

TEST(ContextArchitectureStyle, ScoresAndTies) {
  struct Case {
    Shape shape;
    const char* style;
  } cases[] = {
      // microservices 2 + 2 + 3 = 7 against layered 2.
      {{{}, {"services", "services/api"}}, "microservices"},
      // A top-level app.py: the indicator and the main-file bonus.
      {{{file("app.py")}, {}}, "monolithic"},
      // monolithic 3 ties mvc 3: the earlier scorer wins.
      {{{file("app.py"), file("models/user.py")}, {"models"}}, "monolithic"},
      // Nested, app.py gives only its indicator point.
      {{{file("src/app.py"), file("models/user.py")}, {"src", "models"}}, "mvc"},
      // Equal step-one scores go to the earlier style of the table.
      {{{}, {"event", "lambda"}}, "event_driven"},
      {{{file("readme.txt")}, {"docs"}}, "unknown"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ContextUnderstandingEngine::architecture_style(c.shape.build()), c.style)
        << c.shape.folders.join(",").toStdString();
}

TEST(ContextBusinessDomain, PathsAndNamesScore) {
  struct Case {
    Shape shape;
    const char* domain;
  } cases[] = {
      {{{file("shop/product.py"), file("cart.py")}}, "ecommerce"},
      {{{file("x.py", {"book_appointment"}, {"Patient"})}}, "healthcare"},
      // "payment" scores for ecommerce and finance alike: the earlier wins.
      {{{file("payment.py")}}, "ecommerce"},
      {{{file("x.py")}}, "general"},
      // A name scores as often as it occurs: three "player" functions beat
      // the "cart" and "order" paths.
      {{{file("cart.py"), file("order.py"), file("x.py", {"player", "player"}), file("y.py", {"player"})}}, "gaming"},
  };
  for (const auto& c : cases) EXPECT_EQ(ContextUnderstandingEngine::business_domain(c.shape.build()), c.domain);
}

TEST(ContextConventions, NamingOrganisationAndTests) {
  // Plain lower-case names are not snake_case: the snake count is not higher.
  auto lower = ContextUnderstandingEngine::coding_conventions(Shape{{file("a.py", {"run", "stop"})}}.build());
  EXPECT_EQ(lower.function_style, "camelCase");
  auto snake = ContextUnderstandingEngine::coding_conventions(
      Shape{{file("a.py", {"load_all", "getAll"}, {"Loader"})}}.build());
  EXPECT_EQ(snake.function_style, "snake_case");
  // Script functions do not take part.
  auto script = ContextUnderstandingEngine::coding_conventions(
      Shape{{file("a.js", {"load_all"}, {}, "javascript")}}.build());
  EXPECT_FALSE(script.function_style.has_value());

  auto empty = ContextUnderstandingEngine::coding_conventions(Shape{{file("a.txt", {}, {}, "unknown")}}.build());
  EXPECT_FALSE(empty.file_organization.has_value());
  EXPECT_FALSE(empty.testing_patterns.has_value());

  auto full = ContextUnderstandingEngine::coding_conventions(
      Shape{{file("tests/test_a.py"), file("a.py"), file("b.js", {}, {}, "javascript"), file("b.test.js", {}, {}, "javascript")},
            {"tests", "Docs", "config"}}
          .build());
  ASSERT_TRUE(full.file_organization.has_value());
  EXPECT_TRUE(full.file_organization->has_tests);
  EXPECT_TRUE(full.file_organization->has_docs);
  EXPECT_FALSE(full.file_organization->has_src);
  EXPECT_TRUE(full.file_organization->has_config);
  ASSERT_TRUE(full.testing_patterns.has_value());
  EXPECT_EQ(full.testing_patterns->test_files_count, 2);
  EXPECT_DOUBLE_EQ(full.testing_patterns->test_coverage_estimate, 50.0);
  EXPECT_EQ(full.testing_patterns->test_languages,
            (OrderedCounts<int>{{"python", 1}, {"javascript", 1}}));
}

TEST(ContextCommonPatterns, ImportsKindsAndStructure) {
  Shape shape{{file("a.py", {"get_user", "setup", "check_x", "validate"}), file("b.py", {"update", "init_db"})},
              {},
              {"mvc", "component"}};
  shape.files[0].imports = QStringList{"os", "sys", "os"};
  shape.files[1].imports = QStringList{"sys", "json"};
  const auto patterns = ContextUnderstandingEngine::common_patterns(shape.build());
  // "setup" holds "set", so it is a crud operation; one initialization
  // is not enough.
  EXPECT_EQ(patterns, (QStringList{"Common imports: os, sys", "crud_operations", "validation",
                                   "MVC Architecture Pattern", "Component-based Architecture"}));
  EXPECT_THAT(ContextUnderstandingEngine::common_patterns(Shape{{file("a.py", {"go"})}}.build()), IsEmpty());
  // One name twice, in two files, is two validations.
  EXPECT_EQ(ContextUnderstandingEngine::common_patterns(Shape{{file("a.py", {"Check"}), file("b.py", {"Check"})}}.build()),
            QStringList{"validation"});
}

TEST(ContextMaturityAndTeam, TheWorkedExamples) {
  Shape mature;
  mature.files = {file("requirements.txt"), file("README.md")};
  for (int i = 0; i < 4; ++i) mature.files.push_back(file(QStringLiteral("tests/test_%1.py").arg(i)));
  while (mature.files.size() < 25) mature.files.push_back(file(QStringLiteral("m%1.py").arg(mature.files.size())));
  auto s = mature.build();
  s.complexity_metrics = ComplexityMetrics{};
  s.complexity_metrics->total_lines_of_code = 999;
  EXPECT_EQ(ContextUnderstandingEngine::project_maturity(s), "mature");
  // Matching keeps case: "dockerfile" is not "Dockerfile".
  EXPECT_EQ(ContextUnderstandingEngine::project_maturity(Shape{{file("dockerfile"), file("a.md")}}.build()),
            "prototype");
  EXPECT_EQ(ContextUnderstandingEngine::project_maturity(Shape{{file("setup.py"), file("a.md"), file("Dockerfile")}}.build()),
            "developing");

  EXPECT_EQ(ContextUnderstandingEngine::team_size_estimate(Shape{{}, {}, {"microservice", "mvc"}}.build()), 3);
  EXPECT_EQ(ContextUnderstandingEngine::team_size_estimate(Shape{{}, {}, {"layered", "mvc"}}.build()), 2);
  auto big = mature.build();
  for (int i = 0; i < 30; ++i) big.files.push_back(file(QStringLiteral("test_more%1.py").arg(i)));
  big.total_files = static_cast<int>(big.files.size());
  big.complexity_metrics = ComplexityMetrics{};
  big.complexity_metrics->total_complexity = 51;
  big.main_languages = QStringList{"python", "javascript", "css"};
  big.architecture_patterns = QStringList{"microservice"};
  // 1 + 2 (files) + 2 (complexity) + 1 (languages) + 2 (microservice) + 1 (tests) = 9.
  EXPECT_EQ(ContextUnderstandingEngine::team_size_estimate(big), 9);
}

TEST(ContextUnderstanding, AWholeProjectThroughTheAnalyser) {
  zelo::test::TempDir dir;
  dir.write("requirements.txt", "django\npytest\n");
  dir.write("shop/models.py", "class Product:\n    def get_price(self):\n        pass\n");
  dir.write("shop/views.py", "from shop.models import Product\n");
  dir.write("tests/test_shop.py", "import pytest\n");
  const auto context = real_engine().understand_project_context(dir.path());
  EXPECT_THAT(context.technology_stack, Contains("django"));
  EXPECT_THAT(context.technology_stack, Contains("pytest"));
  EXPECT_THAT(context.technology_stack, Contains("python"));
  EXPECT_EQ(context.business_domain, "ecommerce");
  EXPECT_EQ(context.architecture_style, "mvc");
  EXPECT_EQ(context.project_structure.total_files, 4);
  EXPECT_THROW(real_engine().understand_project_context(dir.file("gone")), std::runtime_error);
}
