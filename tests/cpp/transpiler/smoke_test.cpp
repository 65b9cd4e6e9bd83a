/*
 * Runs an empty step list and expects success with a record holding no entries.
 */
#include <gtest/gtest.h>

#include "transpiler/manager.h"

TEST(TranspilerSmoke, EmptyRun) {
  om::Model model = om::model_new_with_environment("m");
  om::PassContext context;
  auto record = om::run_steps(model, {}, context);
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->entries.empty());
}
