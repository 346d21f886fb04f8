import { mount } from "../mount";
import { AnalyticsPage } from "../pages/analytics/analytics_page";

mount(<AnalyticsPage />);
